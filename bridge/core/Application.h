// The service process's core application object.
#pragma once

#include <QCoreApplication>

class Application : public QCoreApplication
{
    Q_OBJECT

public:
    // argc must outlive the application.
    Application(int& argc, char** argv);
};
