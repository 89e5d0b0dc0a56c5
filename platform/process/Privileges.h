// Token privileges of a process. The host has none to enable: a process may
// read what its user may, and root may read everything.
#pragma once

#include <QString>

namespace Privileges {

// Would set or clear the named privilege in the token of process pid (0 for
// the calling process). There is nothing to enable on this host, so it
// always returns false and says why in *error.
bool enablePrivilege(qint64 pid, const QString& privilege, bool enable, QString* error = nullptr);

} // namespace Privileges
