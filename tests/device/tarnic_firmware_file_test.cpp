/*
 * Tests TarnicFirmwareFile. parse turns a file's image tables into entries for writing and
 * refuses, with a reason, files that cannot be written whole. read refuses paths that are not
 * regular files, are too large or are malformed, and names the problem. The firmwareFile helper
 * builds files in the layout these tests assume: a count at 0, sizes from 4, offsets from 44, and
 * image data from 84.
 */
#include "device/tarnic_firmware_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace strido {
namespace {

struct Image {
    std::uint32_t offset;
    std::uint32_t size;
    std::uint32_t address;
};

// A firmware file with the given images; each image begins with its address, the rest is a pattern.
Bytes firmwareFile(const std::vector<Image>& images, std::size_t fileSize, std::uint32_t count = 0) {
    // Every byte gets a position-based pattern, so data taken from a wrong offset differs from the
    // expected data.
    Bytes file(fileSize, 0);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 13 + 1);
    const auto put = [&file](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    // A nonzero count overrides the number written, so a file can claim more images than its
    // tables list.
    put(0, count != 0 ? count : static_cast<std::uint32_t>(images.size()));
    for (std::size_t k = 0; k < images.size(); ++k) {
        put(4 + 4 * k, images[k].size);
        put(44 + 4 * k, images[k].offset);
        // An image placed past the end gets no address bytes, which keeps the buffer from being
        // overrun while building the "begins past" case.
        if (images[k].offset + 4 <= file.size()) put(images[k].offset, images[k].address);
    }
    return file;
}

TEST(TarnicFirmwareFile, TwoImagesWithTheirOwnHeaders) {
    const Bytes file = firmwareFile({{100, 300, 0x00040000}, {500, 64, 0x08000000}}, 600);
    std::string why;
    const auto images = TarnicFirmwareFile::parse(file, why);
    ASSERT_TRUE(images) << why;
    // Both images skip a 16-byte header. The low image keeps its size of 300 and starts at 100 +
    // 16 = 116. The 0x08000000 image counts the header in its size, 64 - 16 = 48, and starts at
    // 516. totalSize adds 300 + 48 = 348.
    const std::vector<TarnicFWImageEntry> expected{{116, 300, 0x00040000}, {516, 48, 0x08000000}};
    EXPECT_EQ(*images, expected);
    EXPECT_EQ(TarnicFirmwareFile::totalSize(*images), 348u);
}

TEST(TarnicFirmwareFile, OtherAddressIsWrittenWithItsAddressBytes) {
    const Bytes file = firmwareFile({{84, 200, 0x08010000}}, 284);
    std::string why;
    const auto images = TarnicFirmwareFile::parse(file, why);
    ASSERT_TRUE(images) << why;
    // At this address nothing is skipped: offset and size pass through as stored, address bytes
    // included.
    EXPECT_EQ(images->at(0), (TarnicFWImageEntry{84, 200, 0x08010000}));
}

struct RefusalCase {
    const char* name;
    Bytes file;
    const char* reason;
};

TEST(TarnicFirmwareFile, RefusesFilesThatCannotBeWrittenWhole) {
    // The numbers behind the reasons: 100 + 16 + 90 = 206 bytes run past a 200-byte file. A flash
    // image of 10 or 16 bytes leaves less than nothing, or nothing, after its 16-byte header. 100
    // + 0xFFFFFFF0 cut to 32 bits is 84, which would look in range, yet the file is still refused.
    const RefusalCase cases[] = {
        {"empty file", {}, "too short"},
        {"no images", firmwareFile({}, 100), "0 images"},
        {"eleven images", firmwareFile({{84, 4, 1}}, 200, 11), "11 images"},
        {"image table cut off", Bytes{2, 0, 0, 0, 4, 0, 0, 0}, "image table"},
        {"image begins past the end", firmwareFile({{900, 10, 1}}, 200), "begins past"},
        {"plain image reaches past the end", firmwareFile({{100, 101, 1}}, 200), "reaches past"},
        {"headered low image reaches past the end by its header", firmwareFile({{100, 90, 0x00040000}}, 200),
         "reaches past"},
        {"flash image smaller than its header", firmwareFile({{100, 10, 0x08000000}}, 200), "reaches past"},
        {"size wraps a 32-bit sum", firmwareFile({{100, 0xFFFFFFF0u, 1}}, 200), "reaches past"},
        {"plain image of length 0", firmwareFile({{84, 0, 1}}, 200), "image 0 of the firmware file is empty"},
        {"flash image that is only its header", firmwareFile({{84, 16, 0x08000000}}, 200), "is empty"},
        {"empty image after a good one", firmwareFile({{84, 20, 1}, {120, 0, 1}}, 200), "image 1 of the firmware file is empty"},
        {"image larger than the watch takes", firmwareFile({{84, TarnicFirmwareFile::kMaxImageSize + 1, 1}},
                                                           84 + TarnicFirmwareFile::kMaxImageSize + 1),
         "larger than any firmware the watch can take"},
    };
    for (const auto& c : cases) {
        std::string why;
        EXPECT_FALSE(TarnicFirmwareFile::parse(c.file, why)) << c.name;
        // Each reason is matched by a fragment, so the wording around it can change.
        EXPECT_NE(why.find(c.reason), std::string::npos) << c.name << ": " << why;
    }
}

// The largest file the format holds for what the watch takes: ten images of the largest size, each
// behind its header, after the tables. Such a file is written; one byte more is refused unread.
TEST(TarnicFirmwareFile, TheLargestFileTheWatchTakesIsReadAndOneByteMoreIsNot) {
    test::TempDir dir("strido-firmware-file");
    constexpr std::uint32_t kSize = TarnicFirmwareFile::kMaxImageSize;
    constexpr std::uint32_t kSlot = kSize + TarnicFirmwareFile::kImageHeaderSize;
    std::vector<Image> images;
    // Each image fills one slot of kSlot bytes, the ten placed back to back right after the 84
    // bytes of tables.
    for (std::uint32_t k = 0; k < TarnicFirmwareFile::kMaxImages; ++k) images.push_back({84 + k * kSlot, kSize, 0x00040000});
    const Bytes largest = firmwareFile(images, TarnicFirmwareFile::kMaxFileSize);
    std::ofstream(dir.file("largest.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(largest.data()), static_cast<std::streamsize>(largest.size()));

    // Set to a wrong value first, so the check below shows that read itself wrote None.
    TarnicFirmwareFile::Problem problem = TarnicFirmwareFile::Problem::Malformed;
    std::string why;
    const auto data = TarnicFirmwareFile::read(dir.file("largest.bin"), problem, why);
    ASSERT_TRUE(data) << why;
    EXPECT_EQ(problem, TarnicFirmwareFile::Problem::None);
    EXPECT_EQ(data->size(), TarnicFirmwareFile::kMaxFileSize);

    // Appending one byte makes the file one byte over kMaxFileSize.
    std::ofstream(dir.file("largest.bin"), std::ios::binary | std::ios::app) << 'x';
    EXPECT_FALSE(TarnicFirmwareFile::read(dir.file("largest.bin"), problem, why));
    EXPECT_EQ(problem, TarnicFirmwareFile::Problem::TooLarge);
}

// What stands at the path decides the problem the front ends put in their words.
TEST(TarnicFirmwareFile, WhatIsWrongWithAFileThatIsNotReadIsNamed) {
    test::TempDir dir("strido-firmware-file");
    const Bytes good = firmwareFile({{84, 200, 0x08010000}}, 284);
    std::ofstream(dir.file("good.bin"), std::ios::binary)
        .write(reinterpret_cast<const char*>(good.data()), static_cast<std::streamsize>(good.size()));
    // A symbolic link to a good file is reported as NotAFile, so read does not follow it.
    std::filesystem::create_symlink(dir.file("good.bin"), dir.file("link.bin"));
    // A FIFO and /dev/zero are refused by their kind, so a source with no end is named NotAFile.
    ASSERT_EQ(::mkfifo(dir.file("fifo.bin").c_str(), 0600), 0);
    // Two bytes are too short for the tables, so this file is Malformed, not Unreadable.
    std::ofstream(dir.file("short.bin")) << "ab";
    const struct {
        const char* name;
        std::string path;
        TarnicFirmwareFile::Problem problem;
    } rows[] = {
        {"good", dir.file("good.bin"), TarnicFirmwareFile::Problem::None},
        {"link", dir.file("link.bin"), TarnicFirmwareFile::Problem::NotAFile},
        {"FIFO", dir.file("fifo.bin"), TarnicFirmwareFile::Problem::NotAFile},
        {"endless device", "/dev/zero", TarnicFirmwareFile::Problem::NotAFile},
        {"missing", dir.file("missing.bin"), TarnicFirmwareFile::Problem::Unreadable},
        {"too short for its tables", dir.file("short.bin"), TarnicFirmwareFile::Problem::Malformed},
    };
    for (const auto& row : rows) {
        TarnicFirmwareFile::Problem problem = TarnicFirmwareFile::Problem::None;
        std::string why;
        const bool read = TarnicFirmwareFile::read(row.path, problem, why).has_value();
        EXPECT_EQ(read, row.problem == TarnicFirmwareFile::Problem::None) << row.name << ": " << why;
        EXPECT_EQ(problem, row.problem) << row.name;
        // why is filled exactly when read fails.
        EXPECT_EQ(why.empty(), read) << row.name;
    }
}

}  // namespace
}  // namespace strido
