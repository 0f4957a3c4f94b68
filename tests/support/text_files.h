#pragma once

#include <string>
#include <vector>

namespace strido::test {

std::string readText(const std::string& path);
// Makes the folders on the way and replaces the file.
void writeText(const std::string& path, const std::string& text);
// The lines of a file, without their line ends.
std::vector<std::string> readLines(const std::string& path);
// Every path below the folder, relative to it and sorted.
std::vector<std::string> listTree(const std::string& folder);

}  // namespace strido::test
