#pragma once

#include <string>

namespace strido {

// Window description names, which are also the controllers' names.
inline constexpr const char* kLoginWindowNib = "StridoRunLogingWindowController";
inline constexpr const char* kSyncWindowNib = "StridoRunSyncWindowController";
inline constexpr const char* kProgressWindowNib = "StridoRunUploadWindowController";
inline constexpr const char* kPreferenceWindowNib = "StridoRunPreferenceWindowController";

// Modes of the progress window.
enum TarnicWatchMode : int {
    TarnicWatchModeSync = 0,
    TarnicWatchModeUpdateFW = 1,
    TarnicWatchModeDownloadTool = 2,
    TarnicWatchModeDownloadFW = 3,
};

// The window a hand-over goes to: its description, and the progress window's mode where it is one.
struct WindowRequest {
    std::string nibName;
    int mode = -1;

    bool operator==(const WindowRequest&) const = default;
};

}  // namespace strido
