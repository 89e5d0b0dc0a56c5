/*
 * Formats each event, then writes and flushes the whole line to standard output; with no layout
 * set nothing is written.
 */
#include "ConsoleAppender.h"

#include <QMutexLocker>

#include <cstdio>

void ConsoleAppender::append(const LoggingEvent& event)
{
    const auto currentLayout = layout();
    if (!currentLayout)
        return;
    const QByteArray line = currentLayout->format(event).toUtf8();
    // Only the write is serialised, so concurrent lines never interleave.
    QMutexLocker lock(&m_mutex);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}
