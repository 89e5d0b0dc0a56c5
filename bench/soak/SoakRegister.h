// One register of the soak: a simulated register that keeps its four
// channels busy with sessions (connect, send a random document, take its
// echo, close) and checks each session's outcome against what the protocol
// promises: a session that ends normally got back exactly what it sent; a
// session cut short got back a true prefix of it and was told so with
// U2E_TLV_RX_CONNECT_STATEn 00, or lost its line, after which the report
// must follow once the line is back.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <QStringList>

#include <array>
#include <functional>

class SimulatedRegister;

class SoakRegister : public QObject
{
    Q_OBJECT
public:
    struct Totals
    {
        qint64 sessions = 0;
        qint64 completed = 0;
        qint64 reportedLosses = 0;
        qint64 refused = 0;
        qint64 lineDropLosses = 0;
        qint64 suppressedLosses = 0;
        qint64 bytesSent = 0;
        qint64 bytesEchoed = 0;
        // Violations.
        qint64 corrupted = 0;
        qint64 stuck = 0;
        qint64 missingReports = 0;
        QStringList violations;
    };

    struct Options
    {
        int minDocument = 100;
        int maxDocument = 4000;
        int minPauseMs = 200;
        int maxPauseMs = 2000;
        // A session without progress for this long is stuck.
        int stuckMs = 60000;
        // After the line is back: time for the bridge's version handshake and
        // its reports before new sessions start.
        int settleMs = 10000;
    };

    using PortOf = std::function<quint16(int channel)>;

    SoakRegister(
        const QString& comName, const PortOf& portOf, quint32 seed, const Options& options, QObject* parent = nullptr);
    ~SoakRegister() override;

    bool open();
    QString errorString() const;
    QString comName() const;

    // New sessions start only while running; quiet() is true once none runs.
    void setRunning(bool running);
    bool isQuiet() const;

    void dropLine();
    bool restoreLine();
    bool isLineUp() const { return m_lineUp; }

    // Ends sessions that made no progress for too long; call now and then.
    void checkProgress();

    const Totals& totals() const { return m_totals; }
    QStringList protocolErrors() const;

private:
    enum class State { Idle, Connecting, Echoing, Closing };
    struct Session
    {
        State state = State::Idle;
        QByteArray payload;
        QByteArray received;
        qint64 lastProgressMs = 0;
        // A close crossed a report: the protocol may swallow the next report.
        bool reportMaySkip = false;
        // Connected when the line dropped: a report is owed once it is back.
        bool reportOwed = false;
        int generation = 0;
    };

    void scheduleNext(int channel);
    void begin(int channel, int generation);
    void onConnectState(int channel, int state);
    void onData(int channel, const QByteArray& bytes);
    // Ends the session; `reported` says a 00 report ended it.
    void finish(int channel, bool reported);
    void violation(qint64* counter, const QString& text);
    bool isPrefixOfPayload(const Session& session) const;

    SimulatedRegister* m_register;
    const PortOf m_portOf;
    const Options m_options;
    QRandomGenerator m_random;
    QElapsedTimer m_clock;
    std::array<Session, 4> m_sessions;
    bool m_running = false;
    bool m_lineUp = true;
    bool m_versionAnswered = false;
    qint64 m_settleUntilMs = 0;
    Totals m_totals;
};
