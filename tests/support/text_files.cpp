/*
 * Small file helpers for tests. Reading and writing use binary mode so line ends pass through
 * unchanged. A file that cannot be opened reads as empty text or no lines.
 */
#include "text_files.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace strido::test {

namespace fs = std::filesystem;

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    // Truncation replaces any old content; if the file cannot be opened, nothing is written and no
    // error is reported.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> readLines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> listTree(const std::string& folder) {
    std::vector<std::string> paths;
    // This iterator throws if the folder is missing. The paths are sorted because the iteration
    // order is unspecified.
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        paths.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

}  // namespace strido::test
