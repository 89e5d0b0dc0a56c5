/*
 * Prepares a simulated driver for one test. The constructor exports the paths of a state file and
 * a call log under the host root through ZARN_SIM_STATE and ZARN_SIM_RECORD, and the destructor
 * removes those variables. The static helpers write or delete the driver's INSTALL_DIR by running
 * the reg tool from the host's bin directory. Tests write the state as JSON before a run and take
 * the logged calls afterwards. Taking a call list empties the log, so each take sees only the
 * calls made since the previous take.
 */
#include "SimDriverSetup.h"

#include "TestHostEnvironment.h"

#include <QFile>
#include <QProcess>

namespace {

const QString driverKey = QStringLiteral("HKLM\\SOFTWARE\\Ruvo\\Drivers\\10.0\\KKT");

// Succeeds only if reg finishes within 30 s, exits normally and returns 0, so a hang or a crash
// counts as failure.
bool runReg(const QStringList& arguments)
{
    QProcess reg;
    reg.start(TestHostEnvironment::binDir() + QStringLiteral("/reg"), arguments);
    return reg.waitForFinished(30000) && reg.exitStatus() == QProcess::NormalExit && reg.exitCode() == 0;
}

} // namespace

SimDriverSetup::SimDriverSetup(const TestHostEnvironment& host)
    : m_statePath(host.root() + QStringLiteral("/zarn-sim-state.json"))
    , m_recordPath(host.root() + QStringLiteral("/zarn-sim-calls.log"))
{
    // Set in this process so that child processes started later inherit the paths, which means the
    // setup must exist before any of them start.
    qputenv("ZARN_SIM_STATE", m_statePath.toLocal8Bit());
    qputenv("ZARN_SIM_RECORD", m_recordPath.toLocal8Bit());
}

SimDriverSetup::~SimDriverSetup()
{
    qunsetenv("ZARN_SIM_STATE");
    qunsetenv("ZARN_SIM_RECORD");
}

QString SimDriverSetup::installDir(const QString& variant)
{
    return TestHostEnvironment::libDir() + QLatin1Char('/') + variant;
}

bool SimDriverSetup::setInstallDir(const QString& value)
{
    // The /f switch makes reg overwrite an existing value without prompting.
    return runReg({QStringLiteral("add"), driverKey, QStringLiteral("/v"), QStringLiteral("INSTALL_DIR"),
        QStringLiteral("/d"), value, QStringLiteral("/f")});
}

bool SimDriverSetup::removeInstallDir()
{
    // Deletes the whole key, not just the INSTALL_DIR value.
    return runReg({QStringLiteral("delete"), driverKey, QStringLiteral("/f")});
}

bool SimDriverSetup::writeState(const QByteArray& json) const
{
    QFile file(m_statePath);
    // A short write also reports false.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(json) == json.size();
}

QByteArray SimDriverSetup::readState() const
{
    QFile file(m_statePath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList SimDriverSetup::takeCalls() const
{
    QFile file(m_recordPath);
    if (!file.open(QIODevice::ReadWrite))
        return QStringList();
    const QString text = QString::fromUtf8(file.readAll());
    // Truncated through the same open handle after reading, so the next take starts from an empty
    // log.
    file.resize(0);
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
