// The serial-proxy measurement.
#include "ProxyMeasurement.h"

#include "ConditionWait.h"
#include "ProcessProbe.h"
#include "RelayFleet.h"
#include "Ruvo2Station.h"
#include "Ruvo3Station.h"
#include "Statistics.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <vector>

namespace Measurements {

namespace {

const QString appCom = QStringLiteral("COM1");
const QString devCom = QStringLiteral("COM2");

// The cash software's side of either protocol: send one command, hear of
// its answer.
class CashSoftware : public QObject
{
    Q_OBJECT
public:
    explicit CashSoftware(int protocol)
    {
        if (protocol == 2) {
            m_app2 = std::make_unique<Ruvo2Station>(appCom, Ruvo2Station::Role::CashSoftware);
            m_dev2 = std::make_unique<Ruvo2Station>(devCom, Ruvo2Station::Role::Register);
            connect(m_app2.get(), &Ruvo2Station::messageReceived, this, &CashSoftware::answered);
        } else {
            m_app3 = std::make_unique<Ruvo3Station>(appCom, Ruvo3Station::Role::CashSoftware);
            m_dev3 = std::make_unique<Ruvo3Station>(devCom, Ruvo3Station::Role::Register);
            // Frames of the register's own (operator data, id 0xF0) are no
            // answers.
            connect(m_app3.get(), &Ruvo3Station::frameReceived, this, [this](const Ruvo3Frame& frame) {
                if (frame.id == m_id)
                    emit answered(frame.body);
            });
        }
    }

    bool open() { return m_app2 ? m_app2->open() && m_dev2->open() : m_app3->open() && m_dev3->open(); }

    // The answer the register gives to `command`.
    QByteArray expectedAnswer(const QByteArray& command) const
    {
        return m_app2 ? Ruvo2Station::answerTo(command) : Ruvo3Station::answerTo(command);
    }

    void send(const QByteArray& command)
    {
        if (m_app2) {
            m_app2->send(command);
        } else {
            m_id = quint8((m_id + 1) % 0xE0); // ids from 0xE0 are the proxy's own
            m_app3->sendFrame(m_id, command);
        }
    }

signals:
    void answered(const QByteArray& answer);

private:
    std::unique_ptr<Ruvo2Station> m_app2, m_dev2;
    std::unique_ptr<Ruvo3Station> m_app3, m_dev3;
    quint8 m_id = 0;
};

QJsonObject failed(const QString& error)
{
    return QJsonObject{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
}

// One command, its answer awaited; the round trip in ns, or -1 when its
// answer did not come within the time limit. Late answers to earlier
// commands (the warm-up's) are passed over.
qint64 roundTrip(CashSoftware& cash, const QByteArray& command, int timeoutMs)
{
    QEventLoop loop;
    QElapsedTimer clock;
    qint64 elapsed = -1;
    const QByteArray expected = cash.expectedAnswer(command);
    const auto connection = QObject::connect(&cash, &CashSoftware::answered, &loop, [&](const QByteArray& answer) {
        if (answer != expected)
            return;
        elapsed = clock.nsecsElapsed();
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    clock.start();
    cash.send(command);
    loop.exec();
    QObject::disconnect(connection);
    return elapsed;
}

} // namespace

QJsonObject proxy(const Parameters& parameters)
{
    const int protocol = parameters.protocol == 2 ? 2 : 3;
    CashSoftware cash(protocol);
    if (!cash.open())
        return failed(QStringLiteral("cannot open the stations' lines"));

    const QString comDir = qEnvironmentVariable("RUVO_COM_DIR");
    RelayFleet relays;
    bool started = false;
    if (parameters.relay == BenchRig::Relay::Socat) {
        started = relays.startSocatPair(comDir + QLatin1Char('/') + appCom, comDir + QLatin1Char('/') + devCom);
    } else if (parameters.relay == BenchRig::Relay::Bridge) {
        started = relays.startBridgeProxy(parameters.bridgeProgram, protocol, appCom, devCom,
            parameters.workDir + QStringLiteral("/logs"), parameters.workDir + QStringLiteral("/bridge.out"));
    } else {
        return failed(QStringLiteral("the proxy case has no direct relay"));
    }
    if (!started)
        return failed(relays.errorString());

    // The proxy opens the register's port after pauses of its own and
    // greets the register first: the first answer says it is ready.
    QElapsedTimer warmUp;
    warmUp.start();
    const QByteArray probe("\x3c\x01", 2);
    while (roundTrip(cash, probe, 2000) < 0) {
        if (warmUp.elapsed() > 60000 || relays.endedCount() > 0)
            return failed(QStringLiteral("no answer through the relay (see %1)").arg(parameters.workDir));
    }

    const QList<qint64> pids = relays.pids();
    const ProcessSample before = ProcessProbe::sample(pids);
    std::vector<qint64> rtts;
    rtts.reserve(size_t(parameters.count));
    int wrong = 0;
    for (int i = 0; i < parameters.count; ++i) {
        // A short command with a number that changes, as a sale's would.
        const QByteArray command = QByteArray("\x3c") + QByteArray::number(i).rightJustified(8, '0');
        const qint64 ns = roundTrip(cash, command, 10000);
        if (ns < 0)
            ++wrong;
        else
            rtts.push_back(ns);
    }
    const ProcessSample after = ProcessProbe::sample(pids);
    relays.stop();

    QJsonObject out{{QStringLiteral("ok"), true}};
    out[QStringLiteral("protocol")] = protocol;
    out[QStringLiteral("rttMedianUs")] = Statistics::percentile(rtts, 0.5) / 1e3;
    out[QStringLiteral("rttP99Us")] = Statistics::percentile(rtts, 0.99) / 1e3;
    out[QStringLiteral("cpuMsPerMessage")] =
        double(ProcessProbe::cpuNsBetween(before, after)) / 1e6 / qMax(1, int(rtts.size()));
    out[QStringLiteral("intact")] = wrong == 0;
    out[QStringLiteral("wrong")] = wrong;
    return out;
}

} // namespace Measurements

#include "ProxyMeasurement.moc"
