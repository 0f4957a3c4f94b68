#pragma once

#include "core/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace strido {

// What the run-index step did with the watch, in the order the step decides it.
enum class RunIndexOutcome {
    NotRun,             // no run-index step since the manager started
    FirmwareBelowGate,  // the watch's firmware is too old to take the record
    FileUnreadable,     // "dl.bin" cannot be opened or is too short to hold the run index
    NoPageInUse,        // both copies empty, or with equal sequence numbers
    NothingMarked,      // the page in use marks no run for upload
    Sent,               // the record went out; its echo is awaited
    EchoWrong,          // the watch echoed the record wrongly
    Written,            // the watch echoed the record: it knows which runs were uploaded
};

// The run index kept in "dl.bin" and the upload run-index record written back to the watch.
class TarnicRunIndex {
public:
    static constexpr std::uint32_t kFirstPage = 0x8000;
    static constexpr std::uint32_t kSecondPage = 0x9000;
    static constexpr std::uint32_t kPageSize = 4096;
    static constexpr std::uint32_t kEmptySequence = 0xFFFFFFFF;
    static constexpr int kRecordCount = 85;
    static constexpr std::uint32_t kRecordSize = 48;
    static constexpr std::uint32_t kRecordsOffset = 16;
    static constexpr std::uint8_t kUploadMark = 0x55;
    static constexpr std::uint32_t kDeviceAddress = 0x7000;
    static constexpr std::size_t kUploadRecordSize = 96;

    // The page in use from the two sequence numbers, or nothing when there is nothing to report.
    static std::optional<std::uint32_t> choosePage(std::uint32_t first, std::uint32_t second);

    // Run numbers (1 to 85, increasing) whose record on the page starts with the upload mark.
    static std::vector<std::uint8_t> markedRuns(const std::uint8_t* page);

    // Reads "dl.bin" and returns the marked runs of the page in use; empty when the file cannot be
    // read, has no page in use or no marked run. outcome says which (Sent when runs were found), why
    // says it in words.
    static std::vector<std::uint8_t> readMarkedRuns(const std::string& path, RunIndexOutcome& outcome, std::string& why);

    // "KB42", the count, the run numbers, zero padding: 96 bytes.
    static Bytes uploadRecord(const std::vector<std::uint8_t>& runs);

    // Whether a watch of this kind and firmware takes the run-index write.
    static bool firmwareAllowsWrite(int deviceKind, const std::string& fwVersion);

    // Compares version texts by their runs of digits as numbers ("1.00.10" is above "1.00.9");
    // missing runs count as 0. Negative, zero or positive.
    static int compareVersions(const std::string& a, const std::string& b);
};

}  // namespace strido
