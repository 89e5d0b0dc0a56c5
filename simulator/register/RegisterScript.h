// Runs a small script of register actions on a SimulatedRegister, one
// command per line (or separated by ';'), waiting where a command waits, and
// reports progress as lines. "help" lists the commands.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>

class SimulatedRegister;

class RegisterScript : public QObject
{
    Q_OBJECT
public:
    RegisterScript(SimulatedRegister* simulatedRegister, QObject* parent = nullptr);

    // Splits a script into commands; comments start with '#'.
    static QStringList parse(const QString& script);
    static QString help();

    // Longest wait of a waiting command.
    void setTimeout(int milliseconds) { m_timeoutMs = milliseconds; }

    // Runs the commands in order, processing events while it waits. Returns
    // false at the first command that fails (its reason in errorString()).
    bool run(const QStringList& commands);
    QString errorString() const { return m_errorString; }

    // Per channel: bytes sent and received with their SHA-256.
    QStringList report() const;

signals:
    void line(const QString& text);

private:
    bool runCommand(const QString& command);
    bool fail(const QString& reason);
    bool channelArgument(const QStringList& words, int index, int* channel);
    bool payload(const QString& payloadText, int channel, QByteArray* bytes);

    SimulatedRegister* const m_register;
    int m_timeoutMs = 30000;
    QString m_errorString;
    // Where the next receipt starts in each channel's received bytes.
    std::array<qsizetype, 4> m_receiptOffset{};
    int m_documents = 0;
};
