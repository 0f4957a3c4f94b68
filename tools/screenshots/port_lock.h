#pragma once

#include <sys/types.h>

#include <string>

namespace strido {

// A watch's port held open and locked by someone else, as a terminal program left running holds it:
// the program's own open is refused with EBUSY. Let go when this goes.
class PortLock {
public:
    enum class Holder {
        // A program of its own ("sleep"), which /proc names.
        AnotherProgram,
        // This process, which the program does not count as another program: the holder stays unnamed,
        // as one run by another user is for anyone but root.
        Unnamed,
    };

    // Throws std::runtime_error when the port cannot be held.
    PortLock(const std::string& path, Holder holder);
    ~PortLock();
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

private:
    int fd_ = -1;
    pid_t child_ = -1;
};

}  // namespace strido
