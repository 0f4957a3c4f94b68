// stridorun-install-update: puts an unpacked "StridoRun.app" in place of the installed one. The program
// runs it through pkexec when the installed folder is not the user's own, so it takes exactly two
// absolute folder paths and nothing from the environment. Its exit statuses stay clear of pkexec's own
// 126 and 127, which mean the administrator refused.
#include "update/bundle_swap.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int kInstalled = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::printf("Usage: stridorun-install-update NEW_APP INSTALLED_APP\n"
                    "Replaces the installed StridoRun.app folder with the new one in one rename.\n");
        return kInstalled;
    }
    if (argc != 3) {
        std::fprintf(stderr, "Usage: stridorun-install-update NEW_APP INSTALLED_APP\n");
        return kUsage;
    }
    const std::string problem = strido::BundleSwap::install(argv[1], argv[2]);
    if (problem.empty()) return kInstalled;
    std::fprintf(stderr, "stridorun-install-update: %s; the installed program is unchanged.\n", problem.c_str());
    return kFailed;
}
