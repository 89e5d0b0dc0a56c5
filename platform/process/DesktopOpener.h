// Opens a folder or file in the desktop's file manager ("open" in the shell).
#pragma once

#include <QString>

namespace DesktopOpener {

// Starts the desktop's opener for path without waiting for it. False when
// the path does not exist or no opener program is installed.
bool open(const QString& path);

} // namespace DesktopOpener
