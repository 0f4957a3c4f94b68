#pragma once

#include <string>

namespace strido::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end (also
// when a test left parts of it unwritable).
class TempDir {
public:
    explicit TempDir(const std::string& prefix = "strido-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // The path of an entry of the folder.
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace strido::test
