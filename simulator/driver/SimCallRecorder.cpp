/*
 * Records one line per call to the simulated driver: the constructor starts the line with the
 * entry point name only when ZARN_SIM_RECORD is set, each chained method appends one
 * space-separated argument, and the destructor appends the finished line to that file. When
 * recording is off, every method returns at once and nothing is written.
 */
#include "SimCallRecorder.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <fcntl.h>
#include <unistd.h>

bool SimCallRecorder::isActive()
{
    return !qEnvironmentVariableIsEmpty("ZARN_SIM_RECORD");
}

SimCallRecorder::SimCallRecorder(const char* entryPoint)
    : m_active(isActive())
{
    if (m_active)
        m_line = QString::fromLatin1(entryPoint);
}

SimCallRecorder::~SimCallRecorder()
{
    if (!m_active)
        return;
    const QByteArray path = qgetenv("ZARN_SIM_RECORD");
    // Opens and closes the file for every line, creating it with mode 0644; if it cannot be
    // opened, the line is dropped without a report.
    const int fd = ::open(path.constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // One write per line keeps lines whole when several processes append.
    const QByteArray line = m_line.toUtf8() + '\n';
    const ssize_t written = ::write(fd, line.constData(), size_t(line.size()));
    (void)written;
    ::close(fd);
}

SimCallRecorder& SimCallRecorder::handle(int serial)
{
    // A serial of 3 adds " #3"; zero or a negative serial adds " null".
    if (m_active)
        m_line += serial > 0 ? QStringLiteral(" #%1").arg(serial) : QStringLiteral(" null");
    return *this;
}

SimCallRecorder& SimCallRecorder::number(long long value)
{
    if (m_active)
        m_line += QLatin1Char(' ') + QString::number(value);
    return *this;
}

SimCallRecorder& SimCallRecorder::real(double value)
{
    if (m_active) {
        char text[64];
        // std::to_chars with no format gives the shortest text that reads back to the same double,
        // e.g. 0.1 as "0.1".
        const auto result = std::to_chars(text, text + sizeof text, value);
        m_line += QLatin1Char(' ') + QString::fromLatin1(text, int(result.ptr - text));
    }
    return *this;
}

SimCallRecorder& SimCallRecorder::text(const QString* value)
{
    if (!m_active)
        return *this;
    if (!value) {
        m_line += QStringLiteral(" null");
        return *this;
    }
    // A one-element JSON array gives the string's JSON quoting for free.
    QByteArray quoted = QJsonDocument(QJsonArray{*value}).toJson(QJsonDocument::Compact);
    // Strips the array's brackets: ["a\"b"] becomes "a\"b".
    quoted = quoted.mid(1, quoted.size() - 2);
    m_line += QLatin1Char(' ') + QString::fromUtf8(quoted);
    return *this;
}

SimCallRecorder& SimCallRecorder::bytes(const unsigned char* data, int count)
{
    if (!m_active)
        return *this;
    if (!data) {
        // The count is recorded even when data is null.
        m_line += QStringLiteral(" null %1").arg(count);
        return *this;
    }
    m_line += QStringLiteral(" %1").arg(count);
    for (int i = 0; i < count; ++i)
        m_line += QStringLiteral(" %1").arg(unsigned(data[i]), 2, 16, QLatin1Char('0')).toUpper();
    return *this;
}
