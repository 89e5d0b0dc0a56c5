// Drives the simulated USB library from a test: writes its control file
// (which devices are plugged in, where their endpoints lead, what fails) and
// reads its events file. The library must be in front of the real one on
// LD_LIBRARY_PATH (simUsbLibraryDir()); the process environment of the test
// names both files, so the test and the programs it starts see one bus.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class SimUsbBus
{
public:
    struct Device
    {
        int bus = 1;
        int address = 5;
        quint16 vendorId = 0x2912;
        quint16 productId = 0x0005;
        // Where the endpoints lead: a pseudo-terminal's slave side.
        QString tty;
        // More control fields, e.g. "open=-3" or "stall=0x83:s1".
        QString extra;
    };

    // Files in `folder`; sets RUVO_SIMUSB_CONTROL and RUVO_SIMUSB_EVENTS.
    explicit SimUsbBus(const QString& folder);
    ~SimUsbBus();

    QString controlFile() const { return m_controlFile; }
    QString eventsFile() const { return m_eventsFile; }

    // Plugs the device in, as a new plugging-in (handles of an earlier one
    // at the same place die); replaces a device at its bus and address.
    void plug(const Device& device);
    void unplug(int bus, int address);
    // Changes the extra fields of a plugged device without replugging it.
    void setExtra(int bus, int address, const QString& extra);

    // Lines of the events file so far.
    QStringList events() const;

    // Folder of the simulated libusb-1.0.so.0 of this build.
    static QString libraryDir();

private:
    struct Plugged
    {
        Device device;
        QString plug;
    };
    void write() const;

    QString m_controlFile;
    QString m_eventsFile;
    QList<Plugged> m_plugged;
    int m_plugCount = 0;
};
