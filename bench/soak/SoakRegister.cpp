/*
 * Drives one simulated register through endless random echo sessions on its four channels,
 * checking that the bridge returns each payload intact. Each channel has its own Session that
 * moves from Idle to Connecting to Echoing to Closing and back to Idle, with timers doing the
 * pauses in between. A generation number on each session lets any timer queued for an earlier step
 * see that it is stale and do nothing. dropLine and restoreLine cut and restore the register's
 * link, and the reportOwed and reportMaySkip flags track which disconnect reports are still
 * expected afterwards. Counts and the first 20 violation texts collect in m_totals, and
 * checkProgress must be called regularly to catch stalled sessions.
 */
#include "SoakRegister.h"

#include "SimulatedRegister.h"

#include <QTimer>

SoakRegister::SoakRegister(
    const QString& comName, const PortOf& portOf, quint32 seed, const Options& options, QObject* parent)
    : QObject(parent)
    , m_register(new SimulatedRegister(comName, this))
    , m_portOf(portOf)
    , m_options(options)
    , m_random(seed)
{
    m_clock.start();
    m_register->setKeepHistory(false);
    connect(m_register, &SimulatedRegister::connectStateReceived, this, &SoakRegister::onConnectState);
    connect(m_register, &SimulatedRegister::dataReceived, this, &SoakRegister::onData);
    // The bridge ignores channel commands until it has the register's version.
    connect(m_register, &SimulatedRegister::versionRequested, this, [this] { m_versionAnswered = true; });
}

SoakRegister::~SoakRegister() = default;

bool SoakRegister::open()
{
    return m_register->open();
}

QString SoakRegister::errorString() const
{
    return m_register->errorString();
}

QString SoakRegister::comName() const
{
    return m_register->comName();
}

QStringList SoakRegister::protocolErrors() const
{
    return m_register->protocolErrors();
}

// Starting schedules only the channels that are Idle. Stopping schedules nothing, and any begin
// still pending returns because m_running is false.
void SoakRegister::setRunning(bool running)
{
    m_running = running;
    if (running)
        for (int channel = 0; channel < 4; ++channel)
            if (m_sessions[size_t(channel)].state == State::Idle)
                scheduleNext(channel);
}

bool SoakRegister::isQuiet() const
{
    for (const Session& session : m_sessions)
        if (session.state != State::Idle)
            return false;
    return true;
}

void SoakRegister::scheduleNext(int channel)
{
    Session& session = m_sessions[size_t(channel)];
    // Bumping the generation turns any timer queued earlier for this channel into a no-op.
    const int generation = ++session.generation;
    // The upper bound of bounded is exclusive, so the +1 makes maxPauseMs itself a possible pause.
    const int pause = int(m_random.bounded(m_options.minPauseMs, m_options.maxPauseMs + 1));
    QTimer::singleShot(pause, this, [this, channel, generation] { begin(channel, generation); });
}

void SoakRegister::begin(int channel, int generation)
{
    Session& session = m_sessions[size_t(channel)];
    if (session.generation != generation || session.state != State::Idle || !m_running)
        return;
    // If the line is down, the version has not been requested yet, or the settling time after a
    // restore has not passed, the channel tries again after another random pause.
    if (!m_lineUp || !m_versionAnswered || m_clock.elapsed() < m_settleUntilMs) {
        scheduleNext(channel);
        return;
    }
    // Both document bounds are inclusive. The content comes from the seeded generator, so the same
    // seed produces the same payload sequence.
    const int size = int(m_random.bounded(m_options.minDocument, m_options.maxDocument + 1));
    session.payload.resize(size);
    for (int i = 0; i < size; ++i)
        session.payload[i] = char(m_random.bounded(256));
    session.received.clear();
    // The state is set to Connecting before the connect request goes out, so the report that
    // answers it finds the session waiting.
    session.state = State::Connecting;
    session.lastProgressMs = m_clock.elapsed();
    ++m_totals.sessions;
    m_register->connectChannel(channel, QStringLiteral("127.0.0.1"), m_portOf(channel));
}

void SoakRegister::onConnectState(int channel, int state)
{
    if (channel < 0 || channel >= 4)
        return;
    Session& session = m_sessions[size_t(channel)];
    // A disconnect report owed for a connection that the line drop cut is consumed here, without
    // touching the channel's current session.
    if (state == 0 && session.reportOwed) {
        // The report for the connection the line drop cut.
        session.reportOwed = false;
        return;
    }
    switch (session.state) {
    case State::Connecting:
        if (state == 1) {
            session.state = State::Echoing;
            session.lastProgressMs = m_clock.elapsed();
            // Grants are signed bytes: 127 is the largest.
            m_register->setGrantPlan(channel, {127});
            m_register->sendData(channel, session.payload);
            m_totals.bytesSent += session.payload.size();
        } else {
            ++m_totals.refused;
            finish(channel, true);
        }
        break;
    case State::Echoing:
        if (state == 0)
            finish(channel, true);
        break;
    case State::Closing:
        // The close crossed a report on the way: that report came, and the
        // recorded close may swallow the next one.
        if (state == 0)
            session.reportMaySkip = true;
        break;
    case State::Idle:
        // A connection that ended on our side already: let it go.
        if (state == 1)
            m_register->closeChannel(channel);
        break;
    }
}

void SoakRegister::onData(int channel, const QByteArray& bytes)
{
    if (channel < 0 || channel >= 4)
        return;
    Session& session = m_sessions[size_t(channel)];
    if (session.state != State::Echoing)
        return;
    session.received += bytes;
    session.lastProgressMs = m_clock.elapsed();
    // Waits until at least the payload's size has arrived. Any surplus bytes make the comparison
    // fail and are counted as corruption.
    if (session.received.size() < session.payload.size())
        return;
    m_totals.bytesEchoed += session.received.size();
    if (session.received == session.payload)
        ++m_totals.completed;
    else
        violation(&m_totals.corrupted,
            QStringLiteral("%1 channel %2: echo of %3 bytes differs from the %4 sent")
                .arg(comName())
                .arg(channel)
                .arg(session.received.size())
                .arg(session.payload.size()));
    m_register->setGrantPlan(channel, {});
    m_register->closeChannel(channel);
    session.state = State::Closing;
    session.reportMaySkip = false;
    // The new generation cancels every timer queued for the finished session.
    const int generation = ++session.generation;
    // The bridge closes the connection and reports nothing; give a crossing
    // report a moment to show before the channel is used again.
    QTimer::singleShot(200, this, [this, channel, generation] {
        Session& closing = m_sessions[size_t(channel)];
        if (closing.generation != generation || closing.state != State::Closing)
            return;
        closing.state = State::Idle;
        if (m_running)
            scheduleNext(channel);
    });
}

bool SoakRegister::isPrefixOfPayload(const Session& session) const
{
    // True when nothing has come back yet, since an empty array is a prefix of any payload.
    return session.received.size() <= session.payload.size() && session.payload.startsWith(session.received);
}

// Returns a session to Idle and counts what came back. With reported false, as from checkProgress,
// the session counts as neither completed nor lost. A session still Connecting was already counted
// as refused.
void SoakRegister::finish(int channel, bool reported)
{
    Session& session = m_sessions[size_t(channel)];
    m_register->setGrantPlan(channel, {});
    if (!isPrefixOfPayload(session))
        violation(&m_totals.corrupted,
            QStringLiteral("%1 channel %2: %3 bytes back are not the start of the %4 sent")
                .arg(comName())
                .arg(channel)
                .arg(session.received.size())
                .arg(session.payload.size()));
    m_totals.bytesEchoed += session.received.size();
    if (reported && session.state == State::Echoing) {
        if (session.received.size() == session.payload.size())
            ++m_totals.completed;
        else
            ++m_totals.reportedLosses;
    }
    session.state = State::Idle;
    session.reportMaySkip = false;
    // When stopped, the generation bump cancels the channel's pending timers instead of scheduling
    // another session.
    if (m_running)
        scheduleNext(channel);
    else
        ++session.generation;
}

void SoakRegister::dropLine()
{
    if (!m_lineUp)
        return;
    // Only Echoing sessions count as line-drop losses. Sessions in Connecting or Closing are reset
    // without being counted.
    for (int channel = 0; channel < 4; ++channel) {
        Session& session = m_sessions[size_t(channel)];
        if (session.state == State::Echoing) {
            // A close recorded earlier may swallow this report too.
            session.reportOwed = !session.reportMaySkip;
            ++m_totals.lineDropLosses;
            if (!isPrefixOfPayload(session))
                violation(&m_totals.corrupted,
                    QStringLiteral("%1 channel %2: bytes back before the line drop are not the start of those sent")
                        .arg(comName())
                        .arg(channel));
            m_totals.bytesEchoed += session.received.size();
        }
        m_register->setGrantPlan(channel, {});
        session.state = State::Idle;
        ++session.generation;
    }
    m_register->dropLink();
    m_lineUp = false;
    // After a restore, sessions wait until the version is requested again.
    m_versionAnswered = false;
}

bool SoakRegister::restoreLine()
{
    if (m_lineUp)
        return true;
    // If restoreLink fails, the line stays down and the call returns false.
    if (!m_register->restoreLink())
        return false;
    m_lineUp = true;
    m_settleUntilMs = m_clock.elapsed() + m_options.settleMs;
    // Reports owed for connections the drop cut are due by the end of the
    // settling time.
    QTimer::singleShot(m_options.settleMs, this, [this] {
        for (int channel = 0; channel < 4; ++channel) {
            Session& session = m_sessions[size_t(channel)];
            // A report still owed when the settling time ends counts as missing. The m_lineUp
            // check skips this if the line was dropped again in the meantime.
            if (session.reportOwed && m_lineUp) {
                session.reportOwed = false;
                violation(&m_totals.missingReports,
                    QStringLiteral("%1 channel %2: no disconnect report after the line came back")
                        .arg(comName())
                        .arg(channel));
            }
        }
    });
    // Restarts the channels that were reset to Idle by the drop.
    if (m_running)
        setRunning(true);
    return true;
}

void SoakRegister::checkProgress()
{
    const qint64 now = m_clock.elapsed();
    for (int channel = 0; channel < 4; ++channel) {
        Session& session = m_sessions[size_t(channel)];
        // Only sessions in Connecting or Echoing can stall. With a stuckMs of 30000, one making no
        // progress for 30 s is reported as "no progress for 30 s".
        if ((session.state != State::Connecting && session.state != State::Echoing) ||
            now - session.lastProgressMs < m_options.stuckMs)
            continue;
        // When a recorded close may have swallowed the report, a stall counts as a suppressed loss
        // rather than a violation.
        if (session.reportMaySkip) {
            ++m_totals.suppressedLosses;
        } else {
            violation(&m_totals.stuck,
                QStringLiteral("%1 channel %2: no progress for %3 s (%4 of %5 bytes back)")
                    .arg(comName())
                    .arg(channel)
                    .arg(m_options.stuckMs / 1000)
                    .arg(session.received.size())
                    .arg(session.payload.size()));
        }
        // The channel is closed and handed to finish unreported, which schedules the next session
        // if the register is running.
        m_register->closeChannel(channel);
        finish(channel, false);
    }
}

void SoakRegister::violation(qint64* counter, const QString& text)
{
    // The counter always increases, but only the first 20 texts are kept.
    ++*counter;
    if (m_totals.violations.size() < 20)
        m_totals.violations << text;
}
