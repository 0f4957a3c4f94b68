#include "http/request_body.h"
#include "http_test_support.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

namespace strido::test {
namespace {

std::string pattern(std::size_t size, int seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
    return bytes;
}

std::string readAll(RequestBody& body, std::size_t chunk) {
    std::string out;
    std::string buffer(chunk, '\0');
    for (;;) {
        const auto got = body.read(reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size());
        if (!got) return out + "<read failed>";
        if (*got == 0) return out;
        out.append(buffer, 0, *got);
    }
}

// The archive being uploaded may be packed again, in place or by a rename, while the body goes out:
// what is sent is the file as it was when it was added, on every pass.
TEST(RequestBodyTest, FilePartIsTheFileAsItWasWhenAdded) {
    TempDir folder;
    std::filesystem::create_directories(folder.file("tmp"));
    ScopedEnv environment("TMPDIR", folder.file("tmp"));
    const auto path = folder.file("dl.bin.gz");
    const auto first = pattern(300000, 1);
    writeText(path, first);

    RequestBody body;
    body.appendBytes(Bytes{'<', '<'});
    ASSERT_TRUE(body.appendFile(path));
    body.appendBytes(Bytes{'>', '>'});
    ASSERT_EQ(body.size(), first.size() + 4);

    writeText(path, pattern(300000, 2));
    std::string start(1000, '\0');
    ASSERT_EQ(body.read(reinterpret_cast<std::uint8_t*>(start.data()), start.size()), 1000U);
    writeText(folder.file("next"), pattern(200000, 3));
    ASSERT_EQ(std::rename(folder.file("next").c_str(), path.c_str()), 0);
    EXPECT_EQ(start + readAll(body, 4096), "<<" + first + ">>");

    body.rewind();
    EXPECT_EQ(readAll(body, 65536), "<<" + first + ">>");
    // The copy has no name, so nothing is left in the temporary folder even now.
    EXPECT_TRUE(std::filesystem::is_empty(folder.file("tmp")));
}

TEST(RequestBodyTest, OnlyReadableRegularFilesCanBeAdded) {
    TempDir folder;
    RequestBody body;
    EXPECT_FALSE(body.appendFile(folder.file("missing")));
    EXPECT_FALSE(body.appendFile(folder.path()));
    writeText(folder.file("empty"), "");
    EXPECT_TRUE(body.appendFile(folder.file("empty")));
    EXPECT_EQ(body.size(), 0U);
    EXPECT_EQ(readAll(body, 16), "");
}

}  // namespace
}  // namespace strido::test
