/*
 * Checks that an answer larger than its size bound makes the request fail with
 * AnswerTooLargeErrorType instead of being kept. The synchronous test is table-driven: a raw local
 * server sends plain and gzip answers around HTTPRequest::kMaxAnswerBytes, and each row says
 * whether the body must arrive whole or be refused with empty data. The download test sets a 2 MiB
 * bound on an asynchronous request through the AsyncHTTPTest fixture's loop. It then checks that
 * the refused transfer leaves the earlier contents of the destination file untouched.
 */
#include "http/http_request.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

namespace strido::test {
namespace {

// An answer read into memory may be 16 MiB, raw and inflated; a download has its own, larger bound.
// Past either the request fails: a hostile server cannot make the program swallow a gigabyte.
TEST(AnswerLimitTest, AnswersPastTheBoundFailAndAnswersAtItAreTaken) {
    // The bound is used directly as a body length, so the first row sits exactly on it and the
    // second goes one byte over.
    const std::uint64_t limit = HTTPRequest::kMaxAnswerBytes;
    const struct {
        const char* name;
        std::string headers;
        std::string body;
        // True when the request must succeed with the whole body; false when it must fail with the
        // size error and no data.
        bool taken;
    } rows[] = {
        {"plain answer of exactly the bound", "", std::string(limit, 'a'), true},
        {"plain answer one byte past it", "", std::string(limit + 1, 'a'), false},
        {"gzip of 64 KiB that inflates to 64 MiB", "Content-Encoding: gzip\r\n", gzipped(std::string(64 << 20, '0')),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row gets the same handler, which ignores the request text; a gzip row's
        // Content-Length is the size of its compressed bytes, so only inflating can cross the
        // bound.
        RawHTTPServer server([&](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", row.headers, row.body); });
        auto request = HTTPRequest::requestWithURL(server.url("/api"));
        request->startSynchronous();
        if (row.taken) {
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            // The taken row carries no encoding, so the stored data must match the sent body byte
            // for byte in length.
            EXPECT_EQ(request->responseData().size(), row.body.size());
        } else {
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->code, AnswerTooLargeErrorType);
            // The message text names 16 MiB, so it must change if kMaxAnswerBytes does.
            EXPECT_EQ(request->error()->localizedDescription(), "The answer is larger than 16 MiB and was not taken");
            // A refused answer leaves no partial data behind.
            EXPECT_TRUE(request->responseData().empty());
        }
    }
}

class DownloadLimitTest : public AsyncHTTPTest {};

TEST_F(DownloadLimitTest, DownloadsPastTheirBoundFailAndLeaveTheDestinationAlone) {
    const struct {
        const char* name;
        std::string headers;
        std::string body;
    } rows[] = {
        {"body past the bound", "", std::string(3 << 20, 'f')},
        {"gzip body that inflates past the bound", "Content-Encoding: gzip\r\n", gzipped(std::string(8 << 20, '0'))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir folder;
        const auto destination = folder.file("fw.bin");
        // Known contents written beforehand, so the check at the end can tell whether a failed
        // download wrote to the destination.
        writeText(destination, "kept");
        RawHTTPServer server([&](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", row.headers, row.body); });
        RecordingDelegate delegate;
        auto request = HTTPRequest::requestWithURL(server.url("/fw.bin"));
        request->setDelegate(&delegate);
        request->setDownloadDestinationPath(destination);
        // The 2 MiB bound is crossed by 3 MiB of raw body in the first row, and only by the 8 MiB
        // of inflated bytes in the second.
        request->setMaxDownloadBytes(2 << 20);
        request->startAsynchronous(loop);
        // 60 seconds allows time for inflating the gzip row before its one outcome is reported.
        ASSERT_TRUE(runUntilOutcomes(delegate, 1, 60.0));
        EXPECT_EQ(delegate.failed, 1);
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->code, AnswerTooLargeErrorType);
        // Unchanged contents show that a download refused past its bound never writes to the
        // destination path.
        EXPECT_EQ(readText(destination), "kept");
    }
}

}  // namespace
}  // namespace strido::test
