#pragma once

#include <pty.h>
#include <unistd.h>

#include <stdexcept>
#include <string>

namespace strido::test {

// A pseudo-terminal: the test plays the device on the master side; the port opens the slave by path.
// The slave stays open here too, so the master's reads do not fail while the port is closed.
class PtyPair {
public:
    PtyPair() {
        char name[256] = {};
        if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
        path_ = name;
    }
    ~PtyPair() {
        closeMaster();
        if (slave_ >= 0) ::close(slave_);
    }
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int master() const { return master_; }
    int slave() const { return slave_; }
    const std::string& slavePath() const { return path_; }

    // The far end goes away, as when a cable is pulled.
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::string path_;
};

}  // namespace strido::test
