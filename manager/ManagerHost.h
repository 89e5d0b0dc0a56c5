// The host facilities the manager's handlers use besides the service control
// layer: plain sleeps, running a program as the shell does, opening a folder
// on the desktop and ending a process by name. Tests replace single entries
// so that they neither wait through the handlers' sleeps nor touch processes
// of their own host.
#pragma once

#include <QString>

#include <functional>

struct ManagerHost
{
    // Blocks the calling (UI) thread for ms milliseconds without processing
    // any window messages.
    std::function<void(int ms)> sleep;
    // Processes pending window messages and timer events once.
    std::function<void()> processEvents;
    // Starts program with the parameter text (split as a command line splits
    // it, double quotation marks grouping) without a window and without
    // waiting for it. False when it could not be started.
    std::function<bool(const QString& program, const QString& parameters)> shellOpen;
    // Opens the folder in the desktop's file manager.
    std::function<bool(const QString& folder)> openFolder;
    // Ends the first process with this image name (case-blind).
    std::function<bool(const QString& imageName)> killProcessByName;

    // The real host.
    static ManagerHost production();
};
