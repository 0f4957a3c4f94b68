/*
 * Calls write repeatedly until every byte is taken or a call fails.
 */
#include "core/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace strido {

bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, next, size);
        // An interrupted write is retried at the same position.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            // A zero-byte write sets errno to EIO, so the caller still gets a reason.
            if (written == 0) errno = EIO;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace strido
