/*
 * Runs downloads through HTTPRequest with a destination path set, driving them on the
 * AsyncHTTPTest event loop and counting callbacks in a RecordingDelegate. The tests cover
 * replacing an existing file, a 404 body written like any other, gzip bodies inflated on the way,
 * progress from a chunked answer, and failures with error codes 8 and 2. TMPDIR points into the
 * test folder for the whole test, so each check that the temporary folder is empty shows no staged
 * file was left behind.
 */
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>

namespace strido::test {
namespace {

// Downloads run with the system temporary folder pointed into the test's own folder, so leftover
// temporary files show.
class DownloadTest : public AsyncHTTPTest {
protected:
    // Saves any previous TMPDIR before overriding it, so the destructor can restore it, or unset
    // it when there was none.
    DownloadTest() {
        const char* previous = std::getenv("TMPDIR");
        if (previous != nullptr) previousTmp_ = previous;
        std::filesystem::create_directories(temporary());
        ::setenv("TMPDIR", temporary().c_str(), 1);
    }
    ~DownloadTest() override {
        if (previousTmp_) {
            ::setenv("TMPDIR", previousTmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    std::string temporary() const { return folder.file("tmp"); }
    bool temporaryFolderIsEmpty() const { return std::filesystem::is_empty(temporary()); }

    // Starts the download and runs the loop until the delegate records one outcome, failing after
    // 60 s. It then gives the loop 0.2 s more before the caller checks files and counters.
    std::shared_ptr<HTTPRequest> download(RawHTTPServer& server, const std::string& destination) {
        auto request = HTTPRequest::requestWithURL(server.url("/fw.bin"));
        request->setDelegate(&delegate);
        request->setDownloadDestinationPath(destination);
        request->startAsynchronous(loop);
        EXPECT_TRUE(runUntilOutcomes(delegate, 1, 60.0));
        loop.runFor(0.2);
        return request;
    }

    TempDir folder;
    RecordingDelegate delegate;

private:
    std::optional<std::string> previousTmp_;
};

TEST_F(DownloadTest, BodyReplacesAnExistingFileAndProgressAddsUpToItsLength) {
    // 3 MiB plus 17 bytes cycling through 0 to 250, so a chunk that is dropped or written out of
    // place changes the file.
    std::string firmware(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < firmware.size(); ++i) firmware[i] = static_cast<char>(i % 251);
    RawHTTPServer server([&](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "", firmware); });
    const auto destination = folder.file("fw.bin");
    writeText(destination, "an older and longer firmware image that must vanish entirely");

    const auto request = download(server, destination);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(readText(destination), firmware);
    // A body sent to a file is not also kept in rawResponseData.
    EXPECT_TRUE(request->rawResponseData().empty());
    // Progress increments add up to the body length, and none of them is zero.
    EXPECT_EQ(delegate.totalReceived(), static_cast<std::int64_t>(firmware.size()));
    for (const auto bytes : delegate.received) EXPECT_GT(bytes, 0);
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

// A 404 is not a failure: the error body replaces the file, and the delegate sees finished, not
// failed.
TEST_F(DownloadTest, ErrorAnswerStillReplacesTheFileAndFinishes) {
    RawHTTPServer server(
        [](const std::string&) { return answerWithLength("HTTP/1.1 404 Not Found", "", "no such firmware"); });
    const auto destination = folder.file("fw.bin");
    writeText(destination, "previous");
    const auto request = download(server, destination);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(delegate.failed, 0);
    EXPECT_EQ(request->responseStatusCode(), 404);
    EXPECT_EQ(readText(destination), "no such firmware");
}

TEST_F(DownloadTest, GzipAnswerIsInflatedIntoTheDestination) {
    const std::string archive(100000, 'z');
    const auto compressed = gzipped(archive);
    RawHTTPServer server(
        [&](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "Content-Encoding: gzip\r\n", compressed); });
    const auto destination = folder.file("update-tool.zip");
    download(server, destination);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(readText(destination), archive);
    // Progress counts the compressed bytes received, not the inflated length.
    EXPECT_EQ(delegate.totalReceived(), static_cast<std::int64_t>(compressed.size()));
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadTest, WithoutContentLengthOneIncrementOfOneIsReported) {
    RawHTTPServer server([](const std::string&) {
        return std::string(
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    });
    const auto destination = folder.file("fw.bin");
    download(server, destination);
    EXPECT_EQ(delegate.finished, 1);
    EXPECT_EQ(readText(destination), "hello world");
    // With a chunked answer and no Content-Length, the delegate gets a single increment of 1
    // instead of the 11 body bytes.
    EXPECT_EQ(delegate.received, std::vector<std::int64_t>{1});
}

// The staged file cannot be moved into a missing folder. This gives error code 8 with a
// description of the form "Failed to move file from '<staged>' to '<destination>'", and the staged
// file is still removed.
TEST_F(DownloadTest, DestinationThatCannotBeWrittenFailsWithCodeEight) {
    RawHTTPServer server([](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "", "data"); });
    const auto destination = folder.file("missing-folder/fw.bin");
    const auto request = download(server, destination);
    EXPECT_EQ(delegate.failed, 1);
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 8);
    EXPECT_EQ(request->error()->localizedDescription().rfind("Failed to move file from '", 0), 0U);
    EXPECT_NE(request->error()->localizedDescription().find("' to '" + destination + "'"), std::string::npos);
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

TEST_F(DownloadTest, FailedDownloadLeavesTheDestinationAlone) {
    // The server returns an empty answer, and with the 0.5 s timeout the request is expected to
    // fail with code 2 while the old file stays.
    RawHTTPServer server([](const std::string&) { return std::string{}; });
    const auto destination = folder.file("fw.bin");
    writeText(destination, "previous");
    auto request = HTTPRequest::requestWithURL(server.url("/fw.bin"));
    request->setDelegate(&delegate);
    request->setDownloadDestinationPath(destination);
    request->setTimeOutSeconds(0.5);
    request->startAsynchronous(loop);
    ASSERT_TRUE(runUntilOutcomes(delegate, 1, 60.0));
    EXPECT_EQ(request->error()->code, 2);
    EXPECT_EQ(readText(destination), "previous");
    EXPECT_TRUE(temporaryFolderIsEmpty());
}

}  // namespace
}  // namespace strido::test
