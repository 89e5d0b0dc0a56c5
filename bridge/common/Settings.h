// The service's configuration from settings.xml, where that file is looked
// for, and the default folder of the log files.
#pragma once

#include "DeviceEntry.h"
#include "ProxyDeviceEntry.h"

#include <QList>
#include <QString>

struct Settings
{
    // Size after which a log file is rolled over early (<logs><maxfilesize>,
    // in MiB), so that the kept files bound the disk used.
    static constexpr qint64 defaultLogMaxFileSize = qint64(256) * 1024 * 1024;

    // Registers served by a port worker and an OFD worker, in file order.
    QList<DeviceEntry> devices;
    // Registers served by a serial proxy, in file order.
    QList<ProxyDeviceEntry> proxyDevices;
    // Never empty after loadSettings(): defaultLogsDir() when the file names
    // none. A relative <dir> is taken from the settings file's folder.
    QString logsDir;
    qint64 logMaxFileSize = defaultLogMaxFileSize;
    // Bridge pairs follow hot-plugged registers; `devices` is then unused.
    bool hotplug = false;
};

// Reads the file at configFilePath(). Never fails: whatever cannot be read
// stays at its default.
Settings loadSettings();

// Full path of settings.xml, computed on the first call and kept for the
// life of the process.
QString configFilePath();

// Logs folder used when the file names none: <common app data>/Ruvo/Vyx/logs,
// created when missing.
QString defaultLogsDir();

namespace SettingsDetail {

// loadSettings() on a given file; the logs folder is left empty when the
// file names none, and a relative one is made absolute against the file's
// folder.
Settings readSettingsFile(const QString& path);

// configFilePath() for a given program folder and common application data
// folder (empty when it could not be obtained).
QString configFilePathFor(const QString& programDir, const QString& commonAppDataDir);

// defaultLogsDir() for the given folders.
QString defaultLogsDirFor(const QString& commonAppDataDir, const QString& programDir);

} // namespace SettingsDetail
