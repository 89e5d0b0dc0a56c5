/*
 * Core application that sets the organization name and domain.
 */
#include "Application.h"

Application::Application(int& argc, char** argv)
    : QCoreApplication(argc, argv)
{
    setOrganizationName(QStringLiteral("Ruvo"));
    setOrganizationDomain(QStringLiteral("ruvo.ru"));
}
