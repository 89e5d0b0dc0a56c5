// Whether a file can be changed by somebody other than its trusted users:
// what a privileged program checks before it runs or believes a file.
#pragma once

#include <QString>

#include <sys/types.h>

class FileTrust
{
public:
    // Empty when the path is absolute and neither it nor any folder above
    // it (along the path as written and along the path with links
    // resolved) can be changed by a user other than root and
    // `trustedUid`; otherwise the reason, naming the culprit. A folder that
    // others may write counts as safe above the path only with its sticky
    // bit set (as /tmp), since then nobody but an entry's owner can replace
    // the entry. A path that does not exist is judged by what exists of it.
    static QString untrustedReason(const QString& path, uid_t trustedUid);

    // The effective user of this process is root: the checks matter.
    static bool isPrivileged();
};
