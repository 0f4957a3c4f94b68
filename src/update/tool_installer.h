#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/life_token.h"
#include "core/main_loop.h"
#include "update/admin_authentication.h"
#include "update/child_process.h"
#include "update/update_check.h"

namespace strido {

// Errors: the install ends in one Outcome with a message in words, delivered on the main loop; the
// helpers below it return false, an exit status or a reason in words (empty on success), and none of
// them leaves a half-installed program behind.
//
// Installs a downloaded "update-tool.zip" over the running program's "StridoRun.app". The caller starts
// the new program once told the copy has finished, never earlier: before that the folder may still hold
// the old program.
//
// The archive is unpacked, within the update limits, into a new private folder (mode 0700) so that no
// other user can plant a program for the copy, and it must hold "StridoRun.app" at its top level with
// its signed manifest beside it. It is checked in full (SignedUpdate) before any right is asked for;
// the installed program's own stridorun-install-update then checks it again while it copies it beside
// the installed folder and swaps the two (BundleSwap), through pkexec unless the installed folder is
// the user's own. A program the system's package manager installed is never replaced: the package
// manager updates it. Everything waits on the main loop.
class ToolInstaller {
public:
    enum class Outcome {
        Installed,          // the new program is in place
        AuthRefused,        // the administrator dialog was dismissed or the right refused
        AuthNotAsked,       // pkexec could not ask for the right; `reason` says why in its words
        ArchiveUnreadable,  // the archive cannot be opened
        ArchiveDamaged,     // the archive cannot be unpacked, or names a place outside its folder
        NoBundle,           // no "StridoRun.app" folder at the archive's top level
        NotInstalled,       // the program does not run from an installed "StridoRun.app"
        PackageManaged,     // the system's package manager owns the installed program
        NoKey,              // this build carries no signing key, so it trusts no update
        Refused,            // a check of the signed update failed; `check` names it
        CopyFailed,         // the copy or the swap failed; the installed program is unchanged
    };
    struct Result {
        Outcome outcome;
        std::string message;  // for the log; empty when installed
        UpdateCheck check = UpdateCheck::Passed;
        std::string reason;
    };
    using Completion = std::function<void(const Result&)>;

    static constexpr const char* kArchiveBundle = "StridoRun.app";
    static constexpr const char* kInstallProgram = "bin/stridorun-install-update";
    static constexpr const char* kDesktopProgram = "bin/stridorun";
    // The pause before the new program starts, so this one has quit and let go of the watch's port.
    static constexpr float kRelaunchDelay = 3.0f;

    ToolInstaller(MainLoop& loop, AdminAuthentication& runner);
    // Removes the unpacked folder. A copy already under way is left to finish with it: the new program
    // goes in whole, or the old one stays; the runner's report removes the folder afterwards (a copy
    // without rights leaves it in its private temporary folder).
    ~ToolInstaller();
    ToolInstaller(const ToolInstaller&) = delete;
    ToolInstaller& operator=(const ToolInstaller&) = delete;

    // Installs `archive` over `appFolder`. `done` runs once with the outcome: before this returns when
    // the folder is no installed program, otherwise from the main loop (the archive is unpacked and
    // checked on a thread of its own).
    // Returns false, without calling `done`, while an install is already running.
    bool install(const std::string& archive, const std::string& appFolder, Completion done);

    // The installed "StridoRun.app" the running program comes from, or empty (a build tree).
    static std::string runningAppFolder();
    // Whether replacing the folder needs administrator rights: true unless the current user owns and
    // may write both the folder and the folder that holds it.
    static bool needsRights(const std::string& appFolder);
    // Whether the system's package manager owns the program folder: it lies under /usr (not
    // /usr/local), or `packageQuery` ("dpkg-query" by default) names a package for its program.
    static bool packageManaged(const std::string& appFolder, const std::string& packageQuery = kPackageQuery);
    // The same question on a thread of its own (it may run dpkg-query); the answer comes from the loop.
    static void askPackageManaged(MainLoop& loop, const std::string& appFolder, std::function<void(bool)> answer);
    static constexpr const char* kPackageQuery = "/usr/bin/dpkg-query";

    // Whether the new program is being copied into place.
    bool copying() const { return copying_; }

private:
    // What the work before the copy came to; the unpacked folder, if one was made, is the caller's.
    struct Prepared {
        Outcome outcome = Outcome::Installed;
        std::string message;
        UpdateCheck check = UpdateCheck::Passed;
        std::string folder;
    };
    // Off the main thread: the package manager's word, the unpacking and the signature check.
    static Prepared prepare(const std::string& archive, const std::string& appFolder);
    static Prepared unpack(const std::string& archive);
    void prepareEnded(const Prepared& prepared);
    void startCopy(const std::string& helper);
    void copyFinished(const AdminAuthentication::Execution& run);
    void finish(Outcome outcome, std::string message, UpdateCheck check = UpdateCheck::Passed, std::string reason = {});
    void removeUnpacked();

    MainLoop& loop_;
    AdminAuthentication& runner_;
    std::unique_ptr<ChildProcess> copy_;
    std::string unpackFolder_;
    std::string appFolder_;
    Completion done_;
    bool busy_ = false;
    bool copying_ = false;
    // The runner outlives this installer and reports the privileged copy's end to it.
    LifeToken life_;
};

}  // namespace strido
