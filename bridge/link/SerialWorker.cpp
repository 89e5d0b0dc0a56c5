#include "SerialWorker.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <utility>

#include "ComPortPath.h"
#include "HexDump.h"
#include "LogManager.h"
#include "SerialDeviceOpen.h"
#include "WaitProcessingEvents.h"

namespace {

QString portNameFor(const QString& portText)
{
    // Case-sensitive on purpose: settings may hold "5" or "COM5".
    return portText.startsWith(QLatin1String("COM")) ? portText : QStringLiteral("COM") + portText;
}

} // namespace

SerialWorker::SerialWorker(const DeviceEntry& device, QObject* parent)
    : IPortWorker(parent)
    , m_device(device)
    , m_portName(portNameFor(device.port))
{
    setObjectName(QStringLiteral("COM-") + device.id);
    m_log = LogManager::logger(objectName());
}

SerialWorker::~SerialWorker()
{
    // The port and the watchdog are children and go with the worker.
}

void SerialWorker::start()
{
    openPort();
}

void SerialWorker::stop()
{
    m_stopRequested.store(true, std::memory_order_release);
    if (QThread::currentThread() == thread()) {
        finishInOwnThread();
        return;
    }
    // The port belongs to the worker's thread: it is closed there. If the
    // worker is deleted first, the queued call is dropped with it.
    QMetaObject::invokeMethod(
        this, [this] { finishInOwnThread(); }, Qt::QueuedConnection);
}

void SerialWorker::finishInOwnThread()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_watchdog != nullptr)
        m_watchdog->stop();
    if (m_port != nullptr) {
        // stop() may arrive while a notification of this port is still on
        // the stack, so the object itself goes later; the port closes now.
        QSerialPort* port = std::exchange(m_port, nullptr);
        port->disconnect(this);
        port->close();
        port->deleteLater();
    }
    // Inside a retry the worker's own code is still on the stack; whoever
    // runs the worker deletes it on finished(), so that announcement waits
    // until the retry has unwound.
    if (m_openDepth > 0)
        m_finishPending = true;
    else
        emit finished();
}

void SerialWorker::onOfdDataReceived(QByteArray data)
{
    if (m_port == nullptr)
        return;
    m_log->info(QStringLiteral("write: ") + hexDump(data));
    // While the port is being reopened the bytes are lost, as on a cable
    // that is unplugged; the OFD worker is paused by then.
    if (!m_port->isOpen())
        return;
    m_port->write(data);
    m_port->flush();
    // A line that takes nothing is as good as lost; reopening it starts
    // with empty buffers instead of letting them grow. (An error of the
    // port, handled within flush(), may have retired it already.)
    if (m_port != nullptr && m_port->bytesToWrite() > m_writeLimit) {
        m_log->error(
            QStringLiteral("write: %1 bytes not taken... (maybe connection lost)").arg(m_port->bytesToWrite()));
        retirePort();
        reconnect();
    }
}

bool SerialWorker::openPort()
{
    ++m_openDepth;
    const bool opened = openPortWithRetry();
    if (--m_openDepth == 0 && m_finishPending) {
        m_finishPending = false;
        emit finished();
    }
    return opened;
}

bool SerialWorker::openPortWithRetry()
{
    // No watchdog while the link is down; it restarts once the port opens.
    if (m_watchdog != nullptr)
        m_watchdog->stop();
    while (!isStopRequested()) {
        // Pending calls first (a stop among them). A thread quit from
        // outside is also asked to stop what it is doing: the retrying must
        // end then, or the thread could never finish.
        waitProcessingEvents(0);
        if (isEndRequested())
            return false;

        delete m_port;
        m_port = new QSerialPort(this);
        m_port->blockSignals(true);
        m_port->close();

        m_log->info(QStringLiteral("Opening %1...").arg(m_portName));
        const ComPortPath::Lookup device = ComPortPath::resolve(m_portName.toStdString());
        const QString failure = device.found() ? openDevice(QString::fromStdString(device.devicePath))
                                               : QString::fromStdString(device.error);

        if (failure.isEmpty()) {
            m_port->blockSignals(false);
            connect(m_port, &QSerialPort::readyRead, this, &SerialWorker::onPortReadyRead);
            connect(m_port, &QSerialPort::errorOccurred, this, &SerialWorker::onPortError);
            m_log->info(QStringLiteral("OK"));
            emit portConnectionEstablished();
            restartWatchdog();
            return true;
        }

        m_log->error(failure);
        // A stop ends the pause at once (it arrives as a queued call).
        waitProcessingEventsUntil(m_retryPauseMs, [this] { return isEndRequested(); });
    }
    return false;
}

bool SerialWorker::isEndRequested() const
{
    return isStopRequested() || QThread::currentThread()->isInterruptionRequested();
}

// The serial port library claims the port with a lock file as other serial
// programs do, but anyone may plant such a file: one whose process does not
// have the device open is removed and the port tried once more. Once open,
// the device itself is locked too (flock), which any process that opens the
// device after us, root's included, can see. Empty on success, else the
// error text.
QString SerialWorker::openDevice(const QString& devicePath)
{
    return openSerialDevice(m_port, devicePath, baudRate, m_log);
}

void SerialWorker::restartWatchdog()
{
    if (m_watchdog == nullptr) {
        m_watchdog = new QTimer(this);
        connect(m_watchdog, &QTimer::timeout, this, &SerialWorker::onTimer);
    }
    m_watchdog->setInterval(m_watchdogIntervalMs);
    m_watchdog->start();
}

void SerialWorker::onPortReadyRead()
{
    if (m_port == nullptr)
        return;
    const QByteArray bytes = m_port->readAll();
    if (!bytes.isEmpty()) {
        m_log->info(QStringLiteral("read: ") + hexDump(bytes));
        emit portDataReceived(bytes);
        restartWatchdog();
        return;
    }
    m_log->info(QStringLiteral("readed 0 bytes... (maybe connection lost)"));
    retirePort();
    reconnect();
}

void SerialWorker::onPortError(QSerialPort::SerialPortError error)
{
    if (error == QSerialPort::NoError)
        return;
    m_log->error(QStringLiteral("error %1... (maybe connection lost)").arg(static_cast<int>(error)));
    retirePort();
    reconnect();
}

void SerialWorker::onTimer()
{
    m_log->info(QStringLiteral("reconnecting... (maybe connection lost)"));
    reconnect();
}

void SerialWorker::retirePort()
{
    if (m_port == nullptr)
        return;
    QSerialPort* port = std::exchange(m_port, nullptr);
    port->disconnect(this);
    port->blockSignals(true);
    port->close();
    port->deleteLater();
}

void SerialWorker::reconnect()
{
    emit portConnectionLost();
    openPort();
}
