// Destination of log lines. Appenders are shared between loggers and used
// from every thread, so each implementation serialises its own appends.
#pragma once

#include "Layout.h"
#include "LoggingEvent.h"

#include <QString>

#include <memory>

class Appender
{
public:
    virtual ~Appender() = default;

    virtual void append(const LoggingEvent& event) = 0;

    QString name() const { return m_name; }
    void setName(const QString& name) { m_name = name; }

    // Set before the appender is used; appenders that write text need one.
    std::shared_ptr<const Layout> layout() const { return m_layout; }
    void setLayout(std::shared_ptr<const Layout> layout) { m_layout = std::move(layout); }

private:
    QString m_name;
    std::shared_ptr<const Layout> m_layout;
};
