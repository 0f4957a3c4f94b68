/*
 * Keeps one table that pairs each UpdateCheck with the install helper's exit status, the key of
 * its user message and an English description, and answers lookups in both directions by a linear
 * scan. The program and the helper therefore read the same numbers from one place. A new check
 * needs a row here with a status not yet taken, or its lookups fall back as textOf does.
 */
#include "update/update_check.h"

#include <array>

namespace strido {

namespace {

struct CheckText {
    UpdateCheck check;
    int exitStatus;
    const char* key;
    const char* description;
};

// 0 is success and 2 the helper's usage error; the checks take 1 and 10 upwards.
constexpr std::array kChecks{
    CheckText{UpdateCheck::Passed, 0, "ToolInstalled", "the update passed every check"},
    CheckText{UpdateCheck::CopyFailed, 1, "InstallToolFail", "the copy or the swap failed"},
    CheckText{UpdateCheck::Unsigned, 10, "UpdateCheckUnsigned", "the update carries no signed manifest"},
    CheckText{UpdateCheck::OtherKey, 11, "UpdateCheckOtherKey", "the update was signed with another key"},
    CheckText{UpdateCheck::BadSignature, 12, "UpdateCheckBadSignature", "the update's signature does not match"},
    CheckText{UpdateCheck::BadManifest, 13, "UpdateCheckBadManifest", "the update's manifest cannot be read"},
    CheckText{UpdateCheck::NotNewer, 14, "UpdateCheckNotNewer", "the update is not newer than this version"},
    CheckText{UpdateCheck::FileChanged, 15, "UpdateCheckFileChanged", "a file differs from the signed manifest"},
    CheckText{UpdateCheck::ExtraFile, 16, "UpdateCheckExtraFile", "a file is not in the signed manifest"},
    CheckText{UpdateCheck::MissingFile, 17, "UpdateCheckMissingFile", "a file of the signed manifest is missing"},
    CheckText{UpdateCheck::UnsafeFile, 18, "UpdateCheckUnsafeFile",
              "a link, special file, hard-linked file or file of another owner"},
    CheckText{UpdateCheck::TooLarge, 19, "UpdateCheckTooLarge", "the update is larger than an update may be"},
    CheckText{UpdateCheck::PackageManaged, 20, "UpdateWithPackageManager",
              "the installed program belongs to the package manager"},
    CheckText{UpdateCheck::NoKey, 21, "UpdateFromDownloadPage", "this build carries no key to check an update with"},
    CheckText{UpdateCheck::BadVersion, 22, "UpdateCheckBadVersion",
              "the update's version is not numbers separated by dots"},
};

// Finds the check's row. A value with no row reads as CopyFailed, the row at index 1, so a key, a
// description and status 1 still come back rather than nothing.
const CheckText& textOf(UpdateCheck check) {
    for (const auto& entry : kChecks) {
        if (entry.check == check) return entry;
    }
    return kChecks[1];
}

}  // namespace

const char* updateCheckKey(UpdateCheck check) { return textOf(check).key; }

const char* updateCheckDescription(UpdateCheck check) { return textOf(check).description; }

int updateCheckExitStatus(UpdateCheck check) { return textOf(check).exitStatus; }

// Scans by status, so 1 gives CopyFailed and 0 gives Passed, while 2, 126, 127 or any other number
// with no row gives nothing.
std::optional<UpdateCheck> updateCheckFromExitStatus(int status) {
    for (const auto& entry : kChecks) {
        if (entry.exitStatus == status) return entry.check;
    }
    return std::nullopt;
}

}  // namespace strido
