/*
 * Relays messages between the cash software's serial port (app) and the device's serial port (dev)
 * with an ENQ/ACK/STX/EOT link procedure. It also sends bytes queued through onOfdDataReceived()
 * to the device, and hands device messages that start with operatorCommand to portDataReceived.
 * start() runs the loop: it keeps both ports open, and each pass polls app, then dev, for an
 * incoming transfer before draining the operator queue. transfer() picks send() or receive(); both
 * report failure by throwing ExchangeException, which transfer() logs and turns into an empty
 * result.
 */
#include "ComProxyRuvo2.h"

#include <QElapsedTimer>
#include <QThread>

#include "HexDump.h"
#include "LogManager.h"
#include "ProxyPort.h"
#include "Ruvo2Frame.h"
#include "Ruvo2FrameReceiver.h"
#include "WaitProcessingEvents.h"

namespace {

constexpr qint32 appBaudRate = 115200;

// Limits of the link procedure.
constexpr int enqAttempts = 5;
// sendCycles bounds ENQ rounds ended by a conflict or a foreign byte, and frameAttempts bounds
// writes of one frame. strayBytes bounds bytes other than ENQ or STX while waiting for them.
// receiveRepeats bounds repeated ENQs, repeated frames and failed receptions of one incoming
// message together.
constexpr int sendCycles = 101;
constexpr int frameAttempts = 10;
constexpr int strayBytes = 100;
constexpr int receiveRepeats = 10;

// Failure numbers, logged as "error in line <n>".
constexpr int strayBytesBeforeEnq = 384;
constexpr int silenceAfterAck = 421;
constexpr int repeatedEnqs = 531;
constexpr int failedReceptions = 537;
constexpr int repeatedFrames = 543;
constexpr int sendingGivenUp = 548;

} // namespace

ComProxyRuvo2::ExchangeException::ExchangeException(int line)
    : m_line(line)
    , m_text(QByteArrayLiteral("error in line ") + QByteArray::number(line))
{ }

ComProxyRuvo2::ComProxyRuvo2(const ProxyDeviceEntry& device, QObject* parent)
    : IPortWorker(parent)
    , m_device(device)
{
    // The same name labels the logger, so log lines carry the device id.
    setObjectName(QStringLiteral("ComProxy2-") + device.id);
    m_log = LogManager::logger(objectName());
}

ComProxyRuvo2::~ComProxyRuvo2() = default;

void ComProxyRuvo2::start()
{
    // Both ports are parented to this object and created inside start(), on the thread that runs
    // the loop.
    m_devPort = new QSerialPort(this);
    connect(m_devPort, &QSerialPort::errorOccurred, this, &ComProxyRuvo2::devError);
    m_appPort = new QSerialPort(this);
    connect(m_appPort, &QSerialPort::errorOccurred, this, &ComProxyRuvo2::appError);
    // A Side bundles a port with its lock, its error flag and its pause after a send conflict, so
    // send() and receive() serve either direction.
    m_dev = {m_devPort, &m_devLock, &m_devError, m_timing.devConflictPauseMs};
    m_app = {m_appPort, &m_appLock, &m_appError, m_timing.appConflictPauseMs};

    int wait = m_timing.passPauseMs;
    while (!isStopRequested()) {
        // The lock is held for the whole iteration; stop() waits on it from other threads.
        QMutexLocker loop(&m_loopLock);
        // A false answer from the pause, or an interruption request on the thread, ends the loop.
        if (!ProxyPort::pause(wait, m_stop) || QThread::currentThread()->isInterruptionRequested())
            break;
        // The device port is reopened after an error or when closed; only a successful open is
        // announced.
        if (m_devError.load() || !m_devPort->isOpen()) {
            if (openDevPort())
                emit portConnectionEstablished();
        }
        if (m_devPort->isOpen()) {
            // The flag must be cleared once the port is open, because readByte() returns nothing
            // while a side's error flag is set.
            m_devError = false;
            if (m_appError.load() || !m_appPort->isOpen())
                openAppPort();
            if (m_appPort->isOpen()) {
                exchangePass();
                wait = m_timing.passPauseMs;
                continue;
            }
        }
        // Either port is missing, so the next try comes after the longer retry pause.
        wait = m_timing.retryPauseMs;
    }
    // m_stop is also set when the loop ended through the pause or an interruption. Both ports are
    // then closed, app side first.
    m_stop = true;
    ProxyPort::closeQuietly(m_appPort);
    ProxyPort::closeQuietly(m_devPort);
    emit finished();
}

void ComProxyRuvo2::stop()
{
    m_stop = true;
    // On the proxy's own thread the loop holds its lock further up the
    // stack; the loop ends at its next check.
    if (QThread::currentThread() == thread())
        return;
    // The locker is released at once; taking it only blocks until the running iteration has ended.
    QMutexLocker wait(&m_loopLock);
}

void ComProxyRuvo2::onOfdDataReceived(QByteArray data)
{
    QMutexLocker lock(&m_queueLock);
    // Entries wait here until the end of the next exchangePass(), which sends them in arrival
    // order.
    m_operatorQueue.append(data);
}

void ComProxyRuvo2::devError(QSerialPort::SerialPortError error)
{
    QMutexLocker lock(&m_devLock);
    // One announcement per loss of the line.
    if (ProxyPort::takeError(m_devPort, "dev", error, {}, m_devError, m_log))
        emit portConnectionLost();
}

void ComProxyRuvo2::appError(QSerialPort::SerialPortError error)
{
    QMutexLocker lock(&m_appLock);
    ProxyPort::takeError(m_appPort, "app", error, {}, m_appError, m_log);
}

bool ComProxyRuvo2::openDevPort()
{
    QMutexLocker lock(&m_devLock);
    return ProxyPort::open(m_devPort, m_device.devPort, m_device.devBaudRate, m_log);
}

bool ComProxyRuvo2::openAppPort()
{
    QMutexLocker lock(&m_appLock);
    // The cash software's side always runs at 115200 baud.
    return ProxyPort::open(m_appPort, m_device.appPort, appBaudRate, m_log);
}

void ComProxyRuvo2::exchangePass()
{
    // Cleared for the same reason as the device flag in start(): readByte() gives up at once while
    // it is set.
    m_appError = false;

    // An empty message makes transfer() receive. Each side gets enqWaitMs per byte to start a
    // transfer, app first, then device.
    const QByteArray fromApp = transfer(m_app, {}, m_timing.enqWaitMs);
    if (!fromApp.isEmpty())
        relayFromApp(fromApp);

    const QByteArray fromDev = transfer(m_dev, {}, m_timing.enqWaitMs);
    if (!fromDev.isEmpty())
        relayFromDev(fromDev);

    // Items are taken one at a time, and the queue lock is released before the transfer, so
    // onOfdDataReceived() is not held up by the serial exchange.
    forever
    {
        QByteArray data;
        {
            QMutexLocker lock(&m_queueLock);
            if (m_operatorQueue.isEmpty())
                break;
            data = m_operatorQueue.takeFirst();
        }
        const QByteArray message = m_prefix + Ruvo2::operatorCommand + data;
        m_log->info(QStringLiteral("ofd -> dev | ") + hexDump(message));
        const QByteArray meanwhile = transfer(m_dev, message, 0);
        if (!meanwhile.isEmpty())
            relayFromDev(meanwhile);
    }
}

void ComProxyRuvo2::relayFromApp(QByteArray message)
{
    // A send can bring back a message the other side started while we
    // repeated our frame; it was acknowledged, so it is relayed in turn.
    while (!message.isEmpty() && !isStopRequested()) {
        // The first two bytes of the last app message prefix every operator message. For example,
        // "AB…" gives "AB", and a one-byte "A" is padded to "A\0".
        m_prefix = message.left(2).leftJustified(2, '\0');
        m_log->info(QStringLiteral("app -> dev | ") + hexDump(message));
        const QByteArray fromDev = transfer(m_dev, message, 0);
        // An empty result means the device acknowledged the frame without a message of its own, or
        // the transfer failed or was stopped.
        if (fromDev.isEmpty())
            return;
        // The marker byte is stripped before the rest goes to the OFD side.
        if (fromDev.at(0) == Ruvo2::operatorCommand) {
            m_log->info(QStringLiteral("dev -> ofd | ") + hexDump(fromDev));
            emit portDataReceived(fromDev.mid(1));
            return;
        }
        m_log->info(QStringLiteral("dev -> app | ") + hexDump(fromDev));
        // The app's reply to the device's message becomes the next message for the device. The
        // loop ends when a side answers with nothing or a stop is requested.
        message = transfer(m_app, fromDev, 0);
    }
}

void ComProxyRuvo2::relayFromDev(QByteArray message)
{
    // at(0) relies on every caller passing a non-empty message.
    if (message.at(0) == Ruvo2::operatorCommand) {
        m_log->info(QStringLiteral("dev -> ofd | ") + hexDump(message));
        emit portDataReceived(message.mid(1));
        return;
    }
    m_log->info(QStringLiteral("dev -> app | ") + hexDump(message));
    const QByteArray fromApp = transfer(m_app, message, 0);
    if (!fromApp.isEmpty())
        relayFromApp(fromApp);
}

// The cycle count starts at 0 for each transfer. Callers cannot tell a failure from a transfer
// that simply returned nothing.
QByteArray ComProxyRuvo2::transfer(const Side& side, const QByteArray& message, int enqWaitMs)
{
    int cycles = 0;
    try {
        return message.isEmpty() ? receive(side, enqWaitMs, cycles) : send(side, message, cycles);
    } catch (const ExchangeException& failure) {
        m_log->error(QString::fromLatin1(failure.what()));
    }
    return {};
}

QByteArray ComProxyRuvo2::send(const Side& side, const QByteArray& message, int& cycles)
{
    const QByteArray frame = Ruvo2::buildFrame(message);
    // EOT ends the transfer on the wire before the exception leaves send().
    auto giveUp = [&] {
        writeByte(side, Ruvo2::EOT);
        throw ExchangeException(sendingGivenUp);
    };

    bool acknowledged = false;
    while (!acknowledged) {
        ++cycles;
        int attempts = 1;
        bool newCycle = false;
        while (!newCycle && !acknowledged) {
            if (isStopRequested())
                return {};
            writeByte(side, Ruvo2::ENQ);
            const std::optional<char> answer = readByte(side, m_timing.byteWaitMs);
            if (answer == Ruvo2::ACK) {
                acknowledged = true;
                break;
            }
            // An ENQ in answer to our ENQ is a collision. After this side's conflict pause the
            // handshake starts a new cycle.
            if (answer == Ruvo2::ENQ) {
                // The other side wants to send at the same time.
                m_log->error(QStringLiteral("Conflict"));
                ProxyPort::pause(side.conflictPauseMs, m_stop);
                newCycle = true;
            } else if (answer && *answer != Ruvo2::NAK) {
                newCycle = true;
            } else {
                // Silence and NAK count as attempts; attempts goes from 1 to 6 on the fifth
                // unanswered ENQ, so five ENQs are sent before giving up.
                if (answer == Ruvo2::NAK)
                    ProxyPort::pause(m_timing.nakPauseMs, m_stop);
                if (++attempts > enqAttempts)
                    giveUp();
            }
        }
        // Only cycles ended by a conflict or a foreign byte count here. The 101st such cycle gives
        // up.
        if (newCycle && cycles >= sendCycles)
            giveUp();
    }

    // The frame is written up to ten times. Silence, NAK or any byte other than ACK makes it go
    // out again.
    for (int attempt = 1; attempt <= frameAttempts; ++attempt) {
        if (isStopRequested())
            return {};
        writeBytes(side, frame);
        const std::optional<char> answer = readByte(side, m_timing.byteWaitMs);
        if (answer == Ruvo2::ACK) {
            writeByte(side, Ruvo2::EOT);
            return {};
        }
        // An ENQ after the first write means the other side starts its own transfer. On the first
        // write it is treated like any other non-ACK answer.
        if (answer == Ruvo2::ENQ && attempt > 1) {
            // The other side has given up on our frame and starts its own
            // transfer: take it.
            cycles = 0;
            // The other side's message becomes send()'s result, and relayFromApp() passes it on.
            return receiveAfterEnq(side, cycles);
        }
    }
    giveUp();
    return {};
}

QByteArray ComProxyRuvo2::receive(const Side& side, int enqWaitMs, int& cycles)
{
    for (int attempts = 1;; ++attempts) {
        // Silence within enqWaitMs means the side has nothing to send, so an empty result is no
        // error.
        const std::optional<char> byte = readByte(side, enqWaitMs);
        if (!byte)
            return {};
        if (*byte == Ruvo2::ENQ)
            break;
        // The first byte has attempts 1, so the exception comes on the 100th byte that is not ENQ.
        if (attempts + 1 > strayBytes)
            throw ExchangeException(strayBytesBeforeEnq);
    }
    cycles = 0;
    return receiveAfterEnq(side, cycles);
}

QByteArray ComProxyRuvo2::receiveAfterEnq(const Side& side, int& cycles)
{
    Ruvo2FrameReceiver receiver;
    auto failedReception = [&] {
        if (++cycles > receiveRepeats)
            throw ExchangeException(failedReceptions);
    };

    // Only the first pass acknowledges the ENQ. After a failed reception the loop waits for the
    // sender's next STX without a new ACK.
    bool acknowledgeEnq = true;
    forever
    {
        if (acknowledgeEnq)
            writeByte(side, Ruvo2::ACK);
        acknowledgeEnq = false;

        // Wait for STX.
        bool stx = false;
        for (int attempts = 1; !stx;) {
            if (isStopRequested())
                return {};
            // Silence after our ACK throws. More than 100 stray bytes, however, end the reception
            // with an empty result and no error line.
            const std::optional<char> byte = readByte(side, m_timing.answerWaitMs);
            if (!byte)
                throw ExchangeException(silenceAfterAck);
            if (*byte == Ruvo2::STX) {
                stx = true;
            } else if (*byte == Ruvo2::ENQ) {
                // Repeated ENQs share one counter with repeated frames and failed receptions. The
                // 11th of any mix throws.
                if (++cycles > receiveRepeats)
                    throw ExchangeException(repeatedEnqs);
                writeByte(side, Ruvo2::ACK);
                attempts = 1;
            } else if (++attempts > strayBytes) {
                return {};
            }
        }

        // The frame, repeated as long as the sender sends it again.
        bool repeat = true;
        bool failed = false;
        while (repeat && !failed) {
            repeat = false;
            receiver.reset();
            Ruvo2FrameReceiver::Status status = Ruvo2FrameReceiver::Status::Pending;
            // Bytes are fed until the receiver leaves Pending or a byte times out. A timeout
            // leaves the status at Pending, which counts as a failure without a NAK.
            while (status == Ruvo2FrameReceiver::Status::Pending) {
                const std::optional<char> byte = readByte(side, m_timing.byteWaitMs);
                if (!byte)
                    break;
                status = receiver.feed(*byte);
            }
            // Only a check mismatch is answered with NAK; any other incomplete status fails
            // silently.
            if (status == Ruvo2FrameReceiver::Status::CheckMismatch)
                writeByte(side, Ruvo2::NAK);
            if (status != Ruvo2FrameReceiver::Status::Complete) {
                failed = true;
                break;
            }
            writeByte(side, Ruvo2::ACK);
            // After our ACK, the next byte decides the outcome: silence or EOT ends the reception
            // with the message.
            const std::optional<char> after = readByte(side, m_timing.byteWaitMs);
            if (!after || *after == Ruvo2::EOT)
                return receiver.message();
            // An STX here means the sender sends the frame again. It is read anew into the reset
            // receiver and counted as a repeat.
            if (*after == Ruvo2::STX) {
                if (++cycles > receiveRepeats)
                    throw ExchangeException(repeatedFrames);
                repeat = true;
                continue;
            }
            // Any other byte is tolerated if the line then goes quiet; a further byte makes the
            // reception fail.
            if (!readByte(side, m_timing.byteWaitMs))
                return receiver.message();
            failed = true;
        }
        failedReception();
    }
}

std::optional<char> ComProxyRuvo2::readByte(const Side& side, int timeoutMs)
{
    // The port is polled with 1 ms event waits. With a timeout of 0, the port is checked once, and
    // the call returns nothing if no byte is there.
    QElapsedTimer elapsed;
    elapsed.start();
    forever
    {
        char byte = 0;
        if (side.port->bytesAvailable() > 0 && side.port->getChar(&byte))
            return byte;
        if (isStopRequested() || side.errorFlag->load() || !side.port->isOpen() || elapsed.elapsed() >= timeoutMs)
            return std::nullopt;
        waitProcessingEvents(1);
    }
}

void ComProxyRuvo2::writeByte(const Side& side, char byte)
{
    writeBytes(side, QByteArray(1, byte));
}

void ComProxyRuvo2::writeBytes(const Side& side, const QByteArray& bytes)
{
    // A write to a closed port is skipped silently; the readByte() that follows then returns
    // nothing.
    if (!side.port->isOpen())
        return;
    side.port->write(bytes);
    side.port->flush();
}
