// Linux implementation of token privileges: there are none to adjust.
#include "Privileges.h"

namespace Privileges {

bool enablePrivilege(qint64 pid, const QString& privilege, bool enable, QString* error)
{
    Q_UNUSED(pid);
    Q_UNUSED(enable);
    if (error != nullptr)
        *error = QStringLiteral("No privilege %1 to adjust: access is decided by the user the process runs as.")
                     .arg(privilege);
    return false;
}

} // namespace Privileges
