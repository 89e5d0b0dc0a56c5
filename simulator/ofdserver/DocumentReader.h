// Cuts a TCP byte stream into the frames of OfdDocument, keeping partial
// frames between calls.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class DocumentReader
{
public:
    struct Frame
    {
        QByteArray magic;
        QByteArray body;
    };

    // Appends received bytes; they are copied.
    void feed(const QByteArray& bytes);

    // The next complete frame, or nothing while one is incomplete or after an
    // error. A frame with unknown magic or an oversized length puts the reader
    // into the error state: the stream cannot be trusted after that.
    std::optional<Frame> next();

    bool hasError() const { return !m_error.isEmpty(); }
    QString error() const { return m_error; }
    qsizetype buffered() const { return m_buffer.size(); }

private:
    QByteArray m_buffer;
    QString m_error;
};
