#pragma once

#include <optional>
#include <string>

namespace strido {

// What refused an update archive, or Passed. The program checks the unpacked archive before it asks
// for rights and the install helper checks it again while it copies; both name the same failed check,
// the helper through its exit status, so the window says in plain words what was wrong.
enum class UpdateCheck {
    Passed,
    Unsigned,        // no manifest or no signature beside the program in the archive
    OtherKey,        // the manifest was made for another signing key
    BadSignature,    // the signature does not match the manifest under the built-in key
    BadManifest,     // the signed manifest cannot be read
    NotNewer,        // the signed version is the running program's or older
    BadVersion,      // the signed version is not dotted numbers (UpdateVersion)
    FileChanged,     // a file's size or SHA-256 is not the manifest's
    ExtraFile,       // a file or folder the manifest does not list
    MissingFile,     // a file or folder the manifest lists is not there
    UnsafeFile,      // a link, a special file, a hard-linked file or one owned by someone else
    TooLarge,        // more entries or bytes than an update may hold
    PackageManaged,  // the installed program belongs to the system's package manager
    NoKey,           // this build carries no signing key, so no update can be trusted
    CopyFailed,      // the checks passed but the copy or the swap failed
};

// A refusal with the file it concerns, for the log (empty where no file is at fault).
struct UpdateRefusal {
    UpdateCheck check = UpdateCheck::Passed;
    std::string detail;

    bool passed() const { return check == UpdateCheck::Passed; }
};

// The strings key of the message that explains a failed check to the user.
const char* updateCheckKey(UpdateCheck check);
// A short English description, for the log and the helper's error output.
const char* updateCheckDescription(UpdateCheck check);

// The install helper's exit status for a check, and back. Every status stays clear of pkexec's own
// 126 and 127; an unknown status reads as nothing.
int updateCheckExitStatus(UpdateCheck check);
std::optional<UpdateCheck> updateCheckFromExitStatus(int status);

}  // namespace strido
