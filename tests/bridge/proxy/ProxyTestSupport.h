// Runs a proxy in a thread of its own, as the service does, and collects its
// log lines and announcements.
#pragma once

#include "CapturingAppender.h"
#include "IPortWorker.h"
#include "LogManager.h"

#include <QTest>
#include <QThread>

#include <memory>

template <typename Proxy>
struct ProxyRun
{
    explicit ProxyRun(Proxy* proxy)
        : worker(proxy)
        , log(CapturingAppender::attachTo(LogManager::logger(proxy->objectName())))
    {
        // Announcements reach the test's thread queued, so the counts below
        // change only there.
        QObject::connect(
            proxy, &IPortWorker::portDataReceived, &relay, [this](const QByteArray& bytes) { data.append(bytes); });
        QObject::connect(proxy, &IPortWorker::portConnectionLost, &relay, [this] { ++lost; });
        QObject::connect(proxy, &IPortWorker::portConnectionEstablished, &relay, [this] { ++established; });
        QObject::connect(proxy, &IWorker::finished, &relay, [this] { ++finished; });
        proxy->moveToThread(&thread);
        QObject::connect(&thread, &QThread::started, proxy, &IWorker::start);
        QObject::connect(proxy, &IWorker::finished, &thread, &QThread::quit, Qt::DirectConnection);
        thread.start();
    }

    ~ProxyRun()
    {
        if (thread.isRunning()) {
            worker->stop();
            thread.quit();
            thread.wait(10000);
        }
        LogManager::logger(worker->objectName())->removeAppender(log);
        delete worker;
    }

    // Times a message of the log holds the text.
    int count(const QString& text) const
    {
        int n = 0;
        for (const QString& message : log->messages())
            n += message.contains(text) ? 1 : 0;
        return n;
    }

    Proxy* worker;
    QThread thread;
    std::shared_ptr<CapturingAppender> log;
    QObject relay;
    QList<QByteArray> data;
    int lost = 0;
    int established = 0;
    int finished = 0;
};
