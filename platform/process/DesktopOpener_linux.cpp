// Linux implementation of the desktop opener: xdg-open, else gio.
#include "DesktopOpener.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace DesktopOpener {

bool open(const QString& path)
{
    // Checked here because the opener runs detached, so its own failure would not be seen.
    if (path.isEmpty() || !QFileInfo::exists(path))
        return false;
    struct Opener
    {
        const char* program;
        QStringList leadingArguments;
    };
    // Tried in this order: xdg-open takes the path alone, while gio needs the open subcommand
    // first.
    const Opener openers[] = {{"xdg-open", {}}, {"gio", {QStringLiteral("open")}}};
    for (const Opener& opener : openers) {
        const QString program = QStandardPaths::findExecutable(QLatin1String(opener.program));
        if (program.isEmpty())
            continue;
        QProcess process;
        process.setProgram(program);
        process.setArguments(opener.leadingArguments + QStringList{path});
        // Keeps the opener's messages out of this process's standard streams.
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        // Returns at the first opener found; if that one fails to start, the next is not tried.
        return process.startDetached();
    }
    return false;
}

} // namespace DesktopOpener
