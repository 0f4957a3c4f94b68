#pragma once

#include "text_files.h"

namespace strido::test {

// The stand-in for pkexec (stand_in_pkexec.sh) and the switches it reads.
inline constexpr const char* kStandInPkexec = STRIDO_STAND_IN_PKEXEC;
inline constexpr const char* kStandInAnswer = "STANDIN_ANSWER";
inline constexpr const char* kStandInRecord = "STANDIN_RECORD";
inline constexpr const char* kStandInFileLimit = "STANDIN_FILE_LIMIT";
inline constexpr const char* kStandInFolderMode = "STANDIN_FOLDER_MODE";
inline constexpr const char* kStandInTamper = "STANDIN_TAMPER";

}  // namespace strido::test
