/*
 * Raises the open-file soft limit to the hard limit and makes SIGXFSZ ignored, both process-wide.
 */
#include "ResourceLimits.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

namespace ResourceLimits {

OpenFileLimit raiseOpenFileLimit()
{
    OpenFileLimit result;
    struct rlimit limit
    { };
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    result.before = limit.rlim_cur;
    result.after = limit.rlim_cur;
    // There is nothing to raise: before and after stay equal and the error stays empty.
    if (limit.rlim_cur == limit.rlim_max)
        return result;
    limit.rlim_cur = limit.rlim_max;
    // If this fails, after still equals before and the error says why.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) {
        result.error = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    result.after = limit.rlim_cur;
    return result;
}

void ignoreFileSizeSignal()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace ResourceLimits
