/*
 * Probes descriptor room by opening /dev/null `count` times and then closing every one it opened.
 */
#include "DescriptorHeadroom.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

bool descriptorsAvailable(int count)
{
    std::vector<int> opened;
    opened.reserve(static_cast<size_t>(count));
    bool available = true;
    for (int i = 0; i < count; ++i) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            // Only EMFILE or ENFILE mean no room; any other error stops the probe and counts as
            // room.
            available = errno != EMFILE && errno != ENFILE;
            break;
        }
        opened.push_back(fd);
    }
    for (const int fd : opened)
        ::close(fd);
    return available;
}
