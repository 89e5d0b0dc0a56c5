// Stop and command signals arrive as notifications on the application's
// thread.
#include "SignalRelay.h"

#include <QSignalSpy>
#include <QTest>

#include <csignal>
#include <unistd.h>

class SignalRelayTest : public QObject
{
    Q_OBJECT

private slots:
    void relaysStopAndCommands();
};

void SignalRelayTest::relaysStopAndCommands()
{
    QVERIFY(SignalRelay::installHandlers());
    // A signal before the relay exists waits for it.
    ::raise(SIGTERM);
    SignalRelay relay;
    QSignalSpy stops(&relay, &SignalRelay::stopRequested);
    QSignalSpy commands(&relay, &SignalRelay::commandReceived);
    QVERIFY(stops.wait(5000));

    ::raise(SIGINT);
    QTRY_COMPARE(stops.size(), 2);
    QVERIFY(SignalRelay::sendCommand(::getpid(), 128));
    QTRY_COMPARE(commands.size(), 1);
    QVERIFY(SignalRelay::sendCommand(::getpid(), -7));
    QTRY_COMPARE(commands.size(), 2);
    QCOMPARE(commands.at(0).at(0).toInt(), 128);
    QCOMPARE(commands.at(1).at(0).toInt(), -7);
    SignalRelay::restoreHandlers();
}

QTEST_GUILESS_MAIN(SignalRelayTest)
#include "SignalRelayTest.moc"
