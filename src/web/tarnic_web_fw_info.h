#pragma once

#include <string>

namespace strido {

// The web service's answer to the last successful firmware check, and where the firmware goes on disk.
struct TarnicWebFWInfo {
    std::string fwNewVerion;     // "newVersion"
    std::string downloadUrl;     // "url"
    bool bNeedUpgrade = false;   // "upgrade"
    std::string downLoadFwPath;  // application folder + "fw.bin", fixed at set-up
    std::string changelogUrl;    // "changeLog"
    int eDeviceNmae = 0;         // device kind given to the last check
};

}  // namespace strido
