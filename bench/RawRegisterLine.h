// The register's end of a pseudo-terminal made by another program (the
// plain relay makes its own and links the slave side to a path): the slave
// side opened raw and non-blocking, read and written through the event loop.
#pragma once

#include "RegisterLine.h"

#include <QString>

class QSocketNotifier;

class RawRegisterLine : public RegisterLine
{
    Q_OBJECT
public:
    explicit RawRegisterLine(QObject* parent = nullptr);
    ~RawRegisterLine() override;

    // Opens the terminal at the path; false (with errorString()) on failure.
    bool open(const QString& path);
    QString errorString() const { return m_errorString; }

    void send(const QByteArray& bytes) override;

private:
    void onReadable();
    void flushPending();

    int m_fd = -1;
    // Bytes not yet taken by the terminal start at m_sentOffset; the front
    // is dropped only once all are out, so a large send costs no copying.
    QByteArray m_pending;
    qsizetype m_sentOffset = 0;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
    QString m_errorString;
};
