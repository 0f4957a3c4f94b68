// stridorun-install-update: puts a checked, signed update in place of the program folder it belongs to.
// The program runs it through pkexec when that folder is not the user's own, so it trusts nothing it is
// given: the folder it replaces is the one it was started from (its own file, as the kernel names it),
// never an argument; the one argument is the unpacked update, which it checks again in full while it
// copies. The environment is pkexec's, cleared; the only value read from it is PKEXEC_UID, the user who
// asked, whose files alone the update may hold. The exit status names the failed check, clear of
// pkexec's own 126 and 127.
#include "update/bundle_swap.h"
#include "update/update_check.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr int kUsage = 2;

// The program folder this helper lies in: "StridoRun.app/bin/stridorun-install-update".
std::string ownProgramFolder() {
    char link[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", link, sizeof link - 1);
    if (length <= 0) return {};
    const std::filesystem::path program(std::string(link, static_cast<std::size_t>(length)));
    const std::filesystem::path folder = program.parent_path().parent_path();
    if (program.parent_path().filename() != "bin" || folder.filename() != strido::BundleSwap::kBundleName) return {};
    return folder.string();
}

// The user the update must belong to: the one pkexec ran this for, or the one running it.
bool askingUser(uid_t& user) {
    user = getuid();
    if (user != 0) return true;
    const char* asked = getenv("PKEXEC_UID");
    if (asked == nullptr) return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(asked, &end, 10);
    if (errno != 0 || end == asked || *end != '\0' || value > UINT_MAX - 1) return false;
    user = static_cast<uid_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: stridorun-install-update UNPACKED_UPDATE\n"
                    "Checks the unpacked, signed update and puts it in place of the StridoRun.app folder\n"
                    "this program lies in, in one rename.\n");
        return 0;
    }
    if (argc < 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "Usage: stridorun-install-update UNPACKED_UPDATE (an absolute path)\n");
        return kUsage;
    }
    // Further arguments (an older program named the target here) are ignored: the target is our own.
    const std::string installed = ownProgramFolder();
    uid_t user = 0;
    if (installed.empty() || !askingUser(user)) {
        std::fprintf(stderr, "stridorun-install-update: not run from an installed StridoRun.app\n");
        return kUsage;
    }
    const strido::UpdateRefusal result =
        strido::BundleSwap::install(argv[1], installed, user, strido::SignedUpdate::builtIn());
    if (result.passed()) return 0;
    std::fprintf(stderr, "stridorun-install-update: %s (%s); the installed program is unchanged.\n",
                 strido::updateCheckDescription(result.check), result.detail.c_str());
    return strido::updateCheckExitStatus(result.check);
}
