/*
 * Keeps the list of plugged devices in memory and rewrites the whole control file after every
 * change, so the simulated library always sees the current bus. The constructor writes the file,
 * with no devices, before exporting the two paths, and the destructor unsets both variables.
 * events() only reads what the library wrote.
 */
#include "SimUsbBus.h"

#include "TestHostEnvironment.h"

#include <QFile>
#include <QSaveFile>

SimUsbBus::SimUsbBus(const QString& folder)
    : m_controlFile(folder + QStringLiteral("/simusb-control"))
    , m_eventsFile(folder + QStringLiteral("/simusb-events"))
{
    // The control file exists, listing no devices, before the variables name it.
    write();
    qputenv("RUVO_SIMUSB_CONTROL", m_controlFile.toLocal8Bit());
    qputenv("RUVO_SIMUSB_EVENTS", m_eventsFile.toLocal8Bit());
}

SimUsbBus::~SimUsbBus()
{
    qunsetenv("RUVO_SIMUSB_CONTROL");
    qunsetenv("RUVO_SIMUSB_EVENTS");
}

void SimUsbBus::plug(const Device& device)
{
    unplug(device.bus, device.address);
    // Each plugging gets a new tag "p1", "p2" and so on, so plugging at the same bus and address
    // again gives a different tag.
    m_plugged.append({device, QStringLiteral("p%1").arg(++m_plugCount)});
    write();
}

void SimUsbBus::unplug(int bus, int address)
{
    m_plugged.removeIf([&](const Plugged& p) { return p.device.bus == bus && p.device.address == address; });
    write();
}

void SimUsbBus::setExtra(int bus, int address, const QString& extra)
{
    for (Plugged& plugged : m_plugged) {
        if (plugged.device.bus == bus && plugged.device.address == address)
            plugged.device.extra = extra;
    }
    write();
}

QStringList SimUsbBus::events() const
{
    QFile file(m_eventsFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A missing events file gives an empty list, and blank lines are dropped.
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString SimUsbBus::libraryDir()
{
    return TestHostEnvironment::libDir() + QStringLiteral("/simusb");
}

void SimUsbBus::write() const
{
    // Replaced in one step: the library never reads half a file.
    QSaveFile file(m_controlFile);
    if (!file.open(QIODevice::WriteOnly))
        return;
    for (const Plugged& plugged : m_plugged) {
        const Device& d = plugged.device;
        file.write(QStringLiteral("device bus=%1 address=%2 vendor=0x%3 product=0x%4 plug=%5 tty=%6 %7\n")
                       .arg(d.bus)
                       .arg(d.address)
                       .arg(d.vendorId, 4, 16, QLatin1Char('0'))
                       .arg(d.productId, 4, 16, QLatin1Char('0'))
                       .arg(plugged.plug, d.tty.isEmpty() ? QStringLiteral("/nonexistent") : d.tty, d.extra)
                       .toUtf8());
    }
    // If the open fails, nothing is written and the previous control file stays as it was.
    file.commit();
}
