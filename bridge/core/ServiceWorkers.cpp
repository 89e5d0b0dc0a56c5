// Worker pairs of the service: a port worker and an OFD worker per register,
// each in a thread of its own and wired together; the lists of running
// workers; hot-plug arrivals and removals; stopping the port workers.
#include "Service.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <cerrno>
#include <cstring>

#include "ComProxyRuvo2.h"
#include "ComProxyRuvo3.h"
#include "DescriptorHeadroom.h"
#include "IPortWorker.h"
#include "LogManager.h"
#include "OfdWorker.h"
#include "SerialWorker.h"
#include "UsbWorker.h"
#include "WaitProcessingEvents.h"
#include "WorkerThread.h"

namespace {

// How long stopping the service waits for the pairs to end. An OFD worker
// may wait up to 10 s for a channel's queued bytes to leave.
constexpr int pairEndLimitMs = 20000;

// Two threads, the port, the first channel's connection and some to spare.
constexpr int descriptorsPerPair = 6;

} // namespace

void Service::registerBridgeWorker(const DeviceEntry& entry)
{
    logger()->info(QStringLiteral("Register Vyx worker [%1]").arg(entry.id));
    // Only a hot-plug arrival of a raw USB device makes an entry without the
    // serial flag.
    if (entry.isSerial)
        startWorkerPair(new SerialWorker(entry), entry.id);
    else
        startWorkerPair(new UsbWorker(entry), entry.id);
}

void Service::registerProxyWorker(const ProxyDeviceEntry& entry)
{
    logger()->info(QStringLiteral("Register Ovy worker [%1]").arg(entry.id));
    // Protocol 2 gets its own proxy; any other value (3, or none given) the
    // protocol-3 proxy.
    IPortWorker* proxy = nullptr;
    if (entry.protocol == 2)
        proxy = new ComProxyRuvo2(entry);
    else
        proxy = new ComProxyRuvo3(entry);
    startWorkerPair(proxy, entry.id);
}

void Service::startWorkerPair(IPortWorker* portWorker, const QString& id)
{
    // At the open-file limit a new thread would end the whole service: this
    // register goes unserved instead, and the others keep going.
    if (!descriptorsAvailable(descriptorsPerPair)) {
        logger()->error(QStringLiteral("Register %1 not served: %2").arg(id, QString::fromLocal8Bit(strerror(EMFILE))));
        delete portWorker;
        return;
    }
    auto* portThread = new QThread;
    bindToThread(portWorker, portThread);

    auto* ofdThread = new QThread;
    auto* ofdWorker = new OfdWorker(id);
    bindToThread(ofdWorker, ofdThread);

    connect(ofdWorker, &OfdWorker::sendData, portWorker, &IPortWorker::onOfdDataReceived);
    connect(portWorker, &IPortWorker::portDataReceived, ofdWorker, &OfdWorker::onDataReceived);
    connect(portWorker, &IWorker::finished, ofdWorker, &IWorker::stop);
    connect(ofdWorker, &IWorker::finished, portWorker, &IWorker::stop);
    connect(portWorker, &IPortWorker::portConnectionLost, ofdWorker, &OfdWorker::pause);
    connect(portWorker, &IPortWorker::portConnectionEstablished, ofdWorker, &OfdWorker::unpause);

    // A worker leaves its list as it ends, before its deferred deletion, so
    // the lists never point at a deleted worker. Direct: this runs in the
    // worker's thread while the worker still exists.
    connect(
        portWorker, &IWorker::finished, this,
        [this, portWorker] {
            QMutexLocker lock(&m_workersMutex);
            m_portWorkers.removeOne(portWorker);
        },
        Qt::DirectConnection);
    connect(
        ofdWorker, &IWorker::finished, this,
        [this, ofdWorker] {
            QMutexLocker lock(&m_workersMutex);
            m_ofdWorkers.removeOne(ofdWorker);
        },
        Qt::DirectConnection);

    QThread* const applicationThread =
        QCoreApplication::instance() != nullptr ? QCoreApplication::instance()->thread() : QThread::currentThread();
    for (QThread* thread : {ofdThread, portThread}) {
        connect(
            thread, &QThread::finished, this, [this] { --m_runningPairThreads; }, Qt::DirectConnection);
        // A pair made on the hot-plug poller's thread: the thread objects are
        // deleted by the application's event loop, as for the other pairs.
        if (thread->thread() != applicationThread)
            thread->moveToThread(applicationThread);
        ++m_runningPairThreads;
    }

    // The OFD worker's thread first: it is paused since its construction,
    // and the port worker's first announcements wait in its queue.
    {
        QMutexLocker lock(&m_workersMutex);
        m_ofdWorkers.append(ofdWorker);
    }
    ofdThread->start(QThread::InheritPriority);
    {
        QMutexLocker lock(&m_workersMutex);
        m_portWorkers.append(portWorker);
    }
    portThread->start(QThread::InheritPriority);
}

void Service::stopPortWorkers()
{
    {
        // Held while stopping, so that no worker ends and is deleted between
        // being read from the list and being stopped. A port worker's stop()
        // hands the work to the worker's own thread and never waits for it.
        QMutexLocker lock(&m_workersMutex);
        for (IPortWorker* worker : std::as_const(m_portWorkers))
            worker->stop();
    }
    // Each pair now ends itself: the port worker's finished() stops its OFD
    // worker. The process must not end before those threads have; meanwhile
    // this thread's events (the deletions of ended threads) are handled.
    const QDeadlineTimer deadline(pairEndLimitMs);
    while (m_runningPairThreads.load() > 0 && !deadline.hasExpired())
        waitProcessingEvents(10);
}

void Service::deviceArrived(const QMap<QString, QString>& properties)
{
    DeviceEntry entry;
    entry.isSerial = properties.value(QStringLiteral("Type")) == QLatin1String("VCOM");
    entry.id = properties.value(QStringLiteral("Dev"));
    entry.port = entry.id;
    entry.isHotplugged = true;
    {
        // A device that is served already keeps its one pair: a second pair
        // would fight the first over the same port.
        QMutexLocker lock(&m_workersMutex);
        for (IPortWorker* worker : std::as_const(m_portWorkers)) {
            const auto* serialWorker = qobject_cast<SerialWorker*>(worker);
            const auto* usbWorker = qobject_cast<UsbWorker*>(worker);
            if ((entry.isSerial && serialWorker != nullptr && serialWorker->deviceId() == entry.id) ||
                (!entry.isSerial && usbWorker != nullptr && usbWorker->deviceId() == entry.id)) {
                logger()->info(QStringLiteral("Vyx worker [%1] is running already").arg(entry.id));
                return;
            }
        }
    }
    registerBridgeWorker(entry);
}

void Service::deviceRemoved(const QMap<QString, QString>& properties)
{
    const QString device = properties.value(QStringLiteral("Dev"));
    QMutexLocker lock(&m_workersMutex);
    for (qsizetype i = 0; i < m_portWorkers.size(); ++i) {
        auto* serialWorker = qobject_cast<SerialWorker*>(m_portWorkers[i]);
        if (serialWorker == nullptr || serialWorker->deviceId() != device)
            continue;
        logger()->info(QStringLiteral("Stop Vyx worker [%1]").arg(device));
        // stop() is safe from this thread and also ends a worker that is
        // still retrying to open its vanished port; its finished() ends the
        // thread and stops the OFD worker, and both are deleted later.
        serialWorker->stop();
        m_portWorkers.removeAt(i);
        break;
    }
}
