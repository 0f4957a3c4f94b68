/*
 * Reads the run index kept in two 4096-byte copies inside a downloaded file and picks the copy
 * with the higher sequence number. It lists the runs marked for upload on that copy and packs them
 * into the fixed-size record sent to the watch. It also compares firmware versions by their runs
 * of digits to decide whether the watch takes that record.
 */
#include "device/tarnic_run_index.h"

#include "core/folder_file.h"
#include "core/unique_fd.h"
#include "device/tarnic_device_types.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

namespace strido {

// An empty sequence word means that copy is unused. With both in use the larger number wins: first
// 3 and second 4 give the second page, while equal numbers leave no way to choose.
std::optional<std::uint32_t> TarnicRunIndex::choosePage(std::uint32_t first, std::uint32_t second) {
    if (first == kEmptySequence && second == kEmptySequence) return std::nullopt;
    if (first == kEmptySequence) return kSecondPage;
    if (second == kEmptySequence) return kFirstPage;
    if (first == second) return std::nullopt;
    return first < second ? kSecondPage : kFirstPage;
}

// Record i starts at kRecordsOffset + 48 × (i − 1). Run 3 is judged by the byte at offset 112, and
// run 85, the last, by the byte at 4048, inside the 4096-byte page.
std::vector<std::uint8_t> TarnicRunIndex::markedRuns(const std::uint8_t* page) {
    std::vector<std::uint8_t> runs;
    for (int i = 1; i <= kRecordCount; ++i) {
        if (page[kRecordsOffset + kRecordSize * static_cast<std::uint32_t>(i - 1)] == kUploadMark) {
            runs.push_back(static_cast<std::uint8_t>(i));
        }
    }
    return runs;
}

std::vector<std::uint8_t> TarnicRunIndex::readMarkedRuns(const std::string& path, RunIndexOutcome& outcome,
                                                          std::string& why) {
    outcome = RunIndexOutcome::FileUnreadable;
    const UniqueFd file(FolderFile::open(path, O_RDONLY));
    if (!file.valid()) {
        why = "cannot open " + path + ": " + FolderFile::reason(errno);
        return {};
    }
    // Both pages lie next to each other: read them in one go.
    Bytes pages(2 * kPageSize);
    ssize_t got = 0;
    do {
        // One positioned read at the first page's offset covers both copies; it is retried only
        // when a signal interrupts it.
        got = ::pread(file.get(), pages.data(), pages.size(), kFirstPage);
    } while (got < 0 && errno == EINTR);
    // Anything other than the full 8192 bytes, including an error, counts as too short.
    if (got != static_cast<ssize_t>(pages.size())) {
        why = path + " is too short to hold the run index";
        return {};
    }
    const auto page = choosePage(getLe32(pages.data()), getLe32(pages.data() + kPageSize));
    if (!page) {
        outcome = RunIndexOutcome::NoPageInUse;
        why = "the run index has no page in use";
        return {};
    }
    // The chosen page's offset in the buffer is its file offset minus the first page's: 0 for the
    // first page, 4096 for the second.
    auto runs = markedRuns(pages.data() + (*page - kFirstPage));
    outcome = runs.empty() ? RunIndexOutcome::NothingMarked : RunIndexOutcome::Sent;
    if (runs.empty()) why = "no run is marked for the upload run index";
    return runs;
}

// Marked runs 1 and 3 give the four name bytes, the count 2 through putLe32, the bytes 1 and 3,
// then 86 zeros. At most 85 runs make 93 bytes, so the resize only pads.
Bytes TarnicRunIndex::uploadRecord(const std::vector<std::uint8_t>& runs) {
    Bytes record{'K', 'B', '4', '2'};
    putLe32(record, static_cast<std::uint32_t>(runs.size()));
    record.insert(record.end(), runs.begin(), runs.end());
    record.resize(kUploadRecordSize, 0);
    return record;
}

bool TarnicRunIndex::firmwareAllowsWrite(int deviceKind, const std::string& fwVersion) {
    if (deviceKind == TarnicDeviceKA31) return compareVersions(fwVersion, "1.00.08") >= 0;
    if (deviceKind == TarnicDeviceKB42) return compareVersions(fwVersion, "1.00.18") >= 0;
    // Any other device kind is allowed the write without a version check.
    return true;
}

namespace {

// The runs of digits of a version text as numbers; runs too long for 64 bits saturate.
std::vector<std::uint64_t> digitRuns(const std::string& text) {
    std::vector<std::uint64_t> runs;
    bool inRun = false;
    for (const char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)) == 0) {
            inRun = false;
            continue;
        }
        // A digit after a non-digit starts a new number, so "1.00.10" gives 1, 0 and 10.
        if (!inRun) runs.push_back(0);
        inRun = true;
        auto& value = runs.back();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Saturates before the multiply would pass UINT64_MAX, so an overlong run compares as the
        // largest value instead of wrapping.
        value = value > (UINT64_MAX - digit) / 10 ? UINT64_MAX : value * 10 + digit;
    }
    return runs;
}

}  // namespace

int TarnicRunIndex::compareVersions(const std::string& a, const std::string& b) {
    const auto left = digitRuns(a);
    const auto right = digitRuns(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        // A shorter version is padded with zeros, so "1.0" equals "1.0.0". "1.00.9" is below
        // "1.00.10" because 9 is below 10 in the third run.
        const std::uint64_t l = i < left.size() ? left[i] : 0;
        const std::uint64_t r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

}  // namespace strido
