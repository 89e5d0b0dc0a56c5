// Base of a program that runs as a service of the service control layer or
// as a console program. exec() reads the first argument:
//   -i, -install [account] [password]   register the service (automatic start)
//   -u, -uninstall                      remove the registration
//   -e, -exec                           run as a console program
//   -t, -terminate                      stop the running service
//   -c, -command num                    send a command code to the service
//   -v, -version                        print the version and the state
//   -h, -help                           print the usage
//   (none)                              run as the service: in the foreground,
//                                       SIGTERM or SIGINT stop it cleanly
#pragma once

#include <QString>
#include <QStringList>

class ServiceBase
{
public:
    enum class StartupType { Automatic, Manual };

    // argc and argv must outlive the object; the application object made by
    // createApplication() gets them.
    ServiceBase(int argc, char** argv, const QString& name);
    virtual ~ServiceBase();

    ServiceBase(const ServiceBase&) = delete;
    ServiceBase& operator=(const ServiceBase&) = delete;

    QString serviceName() const { return m_name; }
    StartupType startupType() const { return m_startupType; }
    void setStartupType(StartupType type) { m_startupType = type; }
    QString serviceDescription() const { return m_description; }
    void setServiceDescription(const QString& description) { m_description = description; }

    // Runs what the command line asks for; the result is the process's exit
    // code.
    int exec();

protected:
    // Called on the application's thread once the application exists.
    virtual void start() = 0;
    // Called once when the service ends: at a stop request or when the
    // event loop has ended on its own.
    virtual void stop() { }
    virtual void pause() { }
    virtual void resume() { }
    // A command code sent with -c.
    virtual void processCommand(int code) { (void)code; }
    virtual void createApplication(int& argc, char** argv) = 0;
    // Runs the application's event loop; returns its exit code.
    virtual int executeApplication() = 0;

private:
    int run();
    int install(const QString& account);
    int uninstall();
    int terminate();
    int sendCommand(const QString& codeText);
    int printVersion();
    int printUsage(bool asError);
    void stopOnce();

    int m_argc;
    char** m_argv;
    QStringList m_arguments;
    QString m_name;
    QString m_description;
    StartupType m_startupType = StartupType::Manual;
    bool m_stopped = false;
};
