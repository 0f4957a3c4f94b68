#pragma once

#include <cstddef>

namespace strido {

// Writes all size bytes to fd, across short writes and interruptions. On failure errno tells why
// (EIO when the descriptor took no bytes without saying why).
bool writeAll(int fd, const void* data, std::size_t size);

}  // namespace strido
