#pragma once

#include <sys/types.h>

#include <linux/capability.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// A watch's port that this user may not open, until this goes. Root may open anything: for root the
// calling thread (the program's, which opens the port) sets aside its right to pass over file
// permissions, which it takes back at the end.
class PortDenial {
public:
    enum class Kind {
        // The device's group is one the user is not in.
        NotInGroup,
        // The group database lists the user in the device's group, but this login was started before:
        // the process does not have the group.
        GroupNotInLogin,
    };

    // Whether this kind can be staged here: a login without one of its groups takes root.
    static bool possible(Kind kind);
    // Throws std::runtime_error when the device cannot be taken out of reach.
    PortDenial(const std::string& path, Kind kind);
    ~PortDenial();
    PortDenial(const PortDenial&) = delete;
    PortDenial& operator=(const PortDenial&) = delete;

private:
    void restore();

    std::string device_;
    uid_t owner_ = 0;
    gid_t group_ = 0;
    mode_t mode_ = 0;
    std::optional<std::array<__user_cap_data_struct, 2>> capabilities_;
    std::optional<gid_t> effectiveGroup_;
    std::optional<std::vector<gid_t>> groups_;
};

}  // namespace strido
