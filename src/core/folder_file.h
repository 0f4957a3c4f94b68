#pragma once

#include "core/bytes.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace strido {

// The files the program reads and writes in its own folder. Anything may stand at their names: a link
// planted by someone who wants the program to overwrite its target, or a FIFO or device that would
// block an open or a read for ever. These never follow a link, never wait for another program, and
// only ever keep a regular file open.
class FolderFile {
public:
    FolderFile() = delete;

    // Opens path with flags (O_RDONLY, O_WRONLY | O_CREAT | O_TRUNC, ...) never through a link and
    // without waiting; what is open is a regular file, in blocking mode again for its reads and writes.
    // -1 with errno otherwise: ELOOP for a link, ENXIO for anything that is not a regular file.
    static int open(const std::string& path, int flags, mode_t mode = 0644);

    // Reads the regular file at path whole, as open() opens it, when it holds at most maxBytes: the
    // size is looked at before a byte is read, so a huge or endless file (a sparse file, /dev/zero)
    // costs nothing, and a file that grows past maxBytes while it is read is refused too. Nothing,
    // with errno, otherwise: EFBIG for a file past maxBytes, else as open() or read().
    static std::optional<Bytes> readAll(const std::string& path, std::uint64_t maxBytes);

    // What an errno of open or a later read or write means here, in words.
    static std::string reason(int error);

    // Whether path is a regular file itself, not a link to one.
    static bool isRegular(const std::string& path);

    // Copies the regular file `from` to `to`. The copy is written under a new unique name beside `to`
    // (created exclusively, so no link planted beforehand is followed) and renamed over `to` once it is
    // whole: `to` is never seen half written. False with the reason in *why (when given).
    static bool copy(const std::string& from, const std::string& to, std::string* why = nullptr);
};

}  // namespace strido
