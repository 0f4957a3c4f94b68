#pragma once

#include <string>
#include <vector>

namespace strido::test {

// The stand-in for pkexec (stand_in_pkexec.sh) and the switches it reads.
inline constexpr const char* kStandInPkexec = STRIDO_STAND_IN_PKEXEC;
inline constexpr const char* kStandInAnswer = "STANDIN_ANSWER";
inline constexpr const char* kStandInRecord = "STANDIN_RECORD";
inline constexpr const char* kStandInFileLimit = "STANDIN_FILE_LIMIT";
inline constexpr const char* kStandInFolderMode = "STANDIN_FOLDER_MODE";

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);
// The lines of a file, without their line ends.
std::vector<std::string> readLines(const std::string& path);
// Every path below the folder, relative to it and sorted.
std::vector<std::string> listTree(const std::string& folder);

}  // namespace strido::test
