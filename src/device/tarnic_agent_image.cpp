/*
 * Finds, reads and checks the download agent file. load sets path_, loaded_ and bytes_. problem
 * derives its verdict from those three, refusal turns the verdict into a message, and place
 * reports where the file is or belongs. All three read what load stored, so before load runs they
 * report Missing, or the place to put the file.
 */
#include "device/tarnic_agent_image.h"

#include "core/log.h"
#include "core/resource_paths.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace strido {

bool TarnicAgentImage::isStandIn(const std::uint8_t* head, std::size_t size) {
    const std::size_t markLength = std::strlen(kStandInMark);
    // Compares only the mark's bytes, not its terminator, and a head shorter than the mark never
    // matches.
    return size >= markLength && std::memcmp(head, kStandInMark, markLength) == 0;
}

void TarnicAgentImage::load() {
    path_ = findDataFile(kFileName);
    std::ifstream file;
    // When no file was found the stream stays closed, and loaded_ becomes false.
    if (!path_.empty()) file.open(path_, std::ios::binary);
    loaded_ = file.is_open();
    if (!loaded_) {
        Log::line(missingText());
        return;
    }
    bytes_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string TarnicAgentImage::missingText() {
    std::string searched;
    // The searched folders are joined with ", ".
    for (const auto& folder : dataSearchFolders()) searched += (searched.empty() ? "" : ", ") + folder;
    const std::string userFolder = userDataFolder();
    return std::string("Download agent not found: put the download agent from the watch maker (") + kFileName +
           ") into " + (userFolder.empty() ? std::string("your data folder") : userFolder) + " (searched: " + searched +
           ")";
}

TarnicAgentImage::Problem TarnicAgentImage::problem() const {
    if (!loaded_) return Problem::Missing;
    // With STRIDORUN_ALLOW_STANDIN_AGENT set to 1, a file starting with kStandInMark goes on to
    // the size check.
    if (isStandIn(bytes_.data(), bytes_.size()) && environmentValue("STRIDORUN_ALLOW_STANDIN_AGENT") != "1") {
        return Problem::StandIn;
    }
    const std::size_t size = bytes_.size();
    // The smallest accepted size is 1040 + 7168 = 8208 bytes. A file of 8300 bytes leaves 7260
    // after the header; 7260 % 128 = 92, so it is Damaged.
    if (size < kHeaderSize + kChecksumLength || (size - kHeaderSize) % kFrameSize != 0) return Problem::Damaged;
    return Problem::None;
}

std::string TarnicAgentImage::refusal() const {
    switch (problem()) {
    case Problem::None: return {};
    case Problem::Missing: return missingText();
    case Problem::StandIn:
        return "The download agent at " + path_ +
               " is the repository's stand-in, which a real watch cannot run: put the real agent from the watch "
               "maker at that path";
    case Problem::Damaged:
        return strprintf("The download agent at %s cannot be sent: %zu bytes, but it needs %zu header bytes and then "
                         "whole 128-byte frames covering at least %u bytes",
                         path_.c_str(), bytes_.size(), kHeaderSize, static_cast<unsigned>(kChecksumLength));
    }
    // Reached only for a value outside the four enumerators.
    return {};
}

std::string TarnicAgentImage::place() const {
    if (loaded_) return path_;
    const std::string folder = userDataFolder();
    // With no user data folder, only the bare file name is given.
    return folder.empty() ? std::string(kFileName) : folder + "/" + kFileName;
}

}  // namespace strido
