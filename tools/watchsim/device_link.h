#pragma once

#include <string>

namespace strido {

// The symbolic link <folder>/<name> -> device path through which a simulated device arrives and
// leaves.
class DeviceLink {
public:
    DeviceLink(std::string folder, std::string name);

    const std::string& path() const { return path_; }
    // Makes the folder if needed and creates the link, replacing a link left behind by an earlier
    // run. Throws std::runtime_error.
    void create(const std::string& target);
    // Removes the link, unless it no longer points at what create() linked.
    void remove();

private:
    std::string folder_;
    std::string path_;
    std::string target_;
};

}  // namespace strido
