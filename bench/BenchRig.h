// Everything one measurement run needs on loopback: the test OFD server,
// the registers (simulated U2E registers, raw lines or direct sockets), and
// the relay processes between them, brought up to the point where every
// register's channels are connected.
#pragma once

#include "TestOfdServer.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class RegisterLine;
class RelayFleet;
class SimulatedRegister;

class BenchRig : public QObject
{
    Q_OBJECT
public:
    enum class Relay { Direct, Socat, Bridge };

    struct Options
    {
        Relay relay = Relay::Bridge;
        int registers = 1;
        // Channels connected per register; only the bridge carries more than one.
        int channels = 1;
        TestOfdServer::Options server;
        // Private folder for links, settings and (by default) logs.
        QString workDir;
        // Where the bridge writes its logs; workDir/logs when empty.
        QString logsDir;
        // The bridge program.
        QString bridgeProgram;
        int timeoutMs = 60000;
    };

    explicit BenchRig(QObject* parent = nullptr);
    ~BenchRig() override;

    static bool parseRelay(const QString& name, Relay* relay);
    static QString relayName(Relay relay);

    // False (with errorString()) when something does not come up in time.
    bool bringUp(const Options& options);
    QString errorString() const { return m_errorString; }

    TestOfdServer* server() const { return m_server.get(); }
    // Channel 0 of each register, in register order.
    QList<RegisterLine*> lines() const { return m_lines; }
    QList<qint64> relayPids() const;
    int endedRelays() const;
    QString logsDir() const { return m_logsDir; }
    // Sum of the sizes of the files in the logs folder.
    qint64 logBytes() const;
    // Bridge frames that broke the protocol, over every register.
    int protocolErrors() const;

    // Ends the relays (so their logs are complete), then the registers.
    void tearDown();

private:
    bool fail(const QString& reason);
    bool bringUpDirect(const Options& options);
    bool bringUpSocat(const Options& options);
    bool bringUpBridge(const Options& options);

    std::unique_ptr<TestOfdServer> m_server;
    std::unique_ptr<RelayFleet> m_relays;
    QList<SimulatedRegister*> m_registers;
    QList<RegisterLine*> m_lines;
    QString m_logsDir;
    QString m_errorString;
};
