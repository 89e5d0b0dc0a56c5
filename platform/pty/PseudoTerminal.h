// A pseudo-terminal pair playing a register's serial line: the slave side is
// what the bridge opens as a COM port (through a link in the COM port
// folder), the master side is the register's end.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class QSocketNotifier;

class PseudoTerminal : public QObject
{
    Q_OBJECT

public:
    explicit PseudoTerminal(QObject* parent = nullptr);
    // Closes both sides and removes the COM link if it still points here.
    ~PseudoTerminal() override;

    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    // Makes the pair, both sides raw (no echo, no line editing, 8 bit), the
    // master non-blocking. The slave side stays open here as well, so the
    // line survives the bridge closing and reopening its port. False (with
    // errorString()) on failure.
    bool open();
    bool isOpen() const { return m_masterFd >= 0; }
    QString errorString() const { return m_errorString; }

    // Device node of the slave side, e.g. /dev/pts/7; empty before open().
    QString slavePath() const { return m_slavePath; }
    int masterFd() const { return m_masterFd; }

    // Makes `comName` (e.g. "COM5") in the COM port folder a symbolic link to
    // the slave side, creating the folder and replacing any entry of that
    // name atomically. False (with errorString()) on failure.
    bool linkAs(const QString& comName);
    // Path of the link made by linkAs(); empty when none.
    QString linkPath() const { return m_linkPath; }
    // Removes the link if it still points at this pair's slave side and the
    // pair is open.
    void removeLink();

    // Queues bytes for the slave side and writes as much as the line takes
    // now; the rest follows as the line drains. Returns false when the master
    // side is closed (the bytes are dropped).
    bool write(const QByteArray& bytes);
    // Bytes queued by write() that the line has not taken yet.
    qint64 bytesToWrite() const { return m_pending.size(); }
    // Everything the slave side has written so far and not yet read.
    QByteArray readAll();

    // Closes the master side (and this object's hold on the slave side): an
    // open port on the slave sees the line drop, as when a register is
    // unplugged, and the COM link goes away as the device node of an
    // unplugged register does (if it still points here).
    void closeMaster();

signals:
    // The slave side wrote bytes; take them with readAll().
    void readyRead();

private:
    void flushPending();
    void setError(const QString& what);

    int m_masterFd = -1;
    int m_slaveFd = -1;
    QString m_slavePath;
    QString m_linkPath;
    QString m_errorString;
    QByteArray m_pending;
    QSocketNotifier* m_readNotifier = nullptr;
    QSocketNotifier* m_writeNotifier = nullptr;
};
