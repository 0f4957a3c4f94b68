/*
 * Captures the raw requests that FormDataRequest and HTTPRequest send to a RawHTTPServer and
 * compares bodies and headers byte for byte. Bodies are URL-encoded by default and switch to
 * multipart, with a fresh boundary per request, once a file or data part is added. Field text is
 * converted to the chosen string encoding before escaping. Other tests cover appended raw bodies,
 * methods rewritten to POST when they carry a body, default headers, missing files and folders
 * given as uploads, and MIME types taken from file extensions.
 */
#include "http/form_data_request.h"
#include "http/mime_type_lookup.h"
#include "http_test_support.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <regex>

namespace strido::test {
namespace {

// Every request gets the same short 200 answer with Connection: close.
std::string okAnswer(const std::string&) {
    return "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
}

// The boundary announced in a multipart Content-Type, checked for its fixed prefix and UUID form.
std::string boundaryOf(const ParsedRequest& request) {
    const auto* type = request.header("Content-Type");
    if (type == nullptr) return {};
    // The whole Content-Type must match: charset utf-8 and a boundary made of a fixed prefix and
    // an uppercase UUID. A missing header or any other form gives an empty string, which the tests
    // treat as a failure.
    static const std::regex form(
        "multipart/form-data; charset=utf-8; "
        "boundary=(0xKhTmLbOuNdArY-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12})");
    std::smatch match;
    return std::regex_match(*type, match, form) ? match[1].str() : std::string{};
}

// Sends synchronously and returns the one request the server captured. With none captured it
// returns an empty ParsedRequest, so later checks fail instead of reading an empty list.
ParsedRequest sendAndCapture(HTTPRequest& request, RawHTTPServer& server) {
    request.startSynchronous();
    EXPECT_FALSE(request.error()) << request.error()->localizedDescription();
    const auto requests = server.requests();
    EXPECT_EQ(requests.size(), 1U);
    return requests.empty() ? ParsedRequest{} : ParsedRequest::parse(requests.back());
}

class FormBodyTest : public ::testing::Test {
protected:
    RawHTTPServer server{okAnswer};
    TempDir folder;
};

TEST_F(FormBodyTest, OneFilePartWithAppendedJSONSendsOnlyTheMultipartBody) {
    // 13 bytes holding a NUL, CR LF and "--", so the file must be copied raw and measured by
    // length, not by scanning for text.
    const std::string fileBytes("\x1f\x8b\x00\xff\r\n--binary", 13);
    writeText(folder.file("dl.bin.gz"), fileBytes);
    auto request = FormDataRequest::requestWithURL(server.url("/activity/uploadFile?type=kelvarowatch"));
    // Raw appended data is dropped once the form has a file part, so the body is only the
    // multipart text.
    request->appendPostData(std::string_view(R"({"stale":"json"})"));
    request->addFile(folder.file("dl.bin.gz"), "files[]");

    const auto sent = sendAndCapture(*request, server);
    const auto boundary = boundaryOf(sent);
    ASSERT_FALSE(boundary.empty()) << *sent.header("Content-Type");
    // The part's Content-Type comes from the ".gz" extension, and the body ends with the boundary
    // followed by "--".
    const auto expected = "--" + boundary +
                          "\r\nContent-Disposition: form-data; name=\"files[]\"; filename=\"dl.bin.gz\"\r\n"
                          "Content-Type: application/gzip\r\n\r\n" +
                          fileBytes + "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(sent.body, expected);
    EXPECT_EQ(sent.requestLine, "POST /activity/uploadFile?type=kelvarowatch HTTP/1.1");
    ASSERT_NE(sent.header("Content-Length"), nullptr);
    // Content-Length matches the body exactly, appears once, and equals postLength().
    EXPECT_EQ(*sent.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(sent.headerCount("Content-Length"), 1);
    EXPECT_EQ(request->postLength(), expected.size());
}

TEST_F(FormBodyTest, FieldsThenFilePartsAreSeparatedExactlyOnce) {
    auto request = FormDataRequest::requestWithURL(server.url("/form"));
    request->setPostFormat(MultipartFormDataPostFormat);
    // addPostValue and addData take the value first and the field name after it, so this adds
    // field "a" holding "first".
    request->addPostValue("first", "a");
    request->addPostValue("stale", "b");
    request->setPostValue("second", "b");  // replaces every "b" field
    // Data added with only a name gets filename "file" and application/octet-stream. The
    // four-argument form sets the file name, content type and field name.
    request->addData(Bytes{'X', 'Y'}, "blob");
    request->addData(Bytes{'Z'}, "notes.txt", "text/plain", "note");

    const auto sent = sendAndCapture(*request, server);
    const auto boundary = boundaryOf(sent);
    ASSERT_FALSE(boundary.empty());
    const auto separator = "\r\n--" + boundary + "\r\n";
    // Parts are joined by CR LF, "--boundary", CR LF, with fields first in the order added and
    // data parts after them.
    const auto expected = "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"a\"\r\n\r\nfirst" +
                          separator + "Content-Disposition: form-data; name=\"b\"\r\n\r\nsecond" + separator +
                          "Content-Disposition: form-data; name=\"blob\"; filename=\"file\"\r\n"
                          "Content-Type: application/octet-stream\r\n\r\nXY" +
                          separator +
                          "Content-Disposition: form-data; name=\"note\"; filename=\"notes.txt\"\r\n"
                          "Content-Type: text/plain\r\n\r\nZ" +
                          "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(sent.body, expected);
}

TEST_F(FormBodyTest, FieldsAloneInMultipartLeaveNoSeparatorBeforeTheClosingLine) {
    auto request = FormDataRequest::requestWithURL(server.url("/form"));
    request->setPostFormat(MultipartFormDataPostFormat);
    request->addPostValue("v", "k");
    const auto sent = sendAndCapture(*request, server);
    const auto boundary = boundaryOf(sent);
    ASSERT_FALSE(boundary.empty());
    // A lone field part is followed directly by the closing boundary line, with no extra
    // separator.
    EXPECT_EQ(sent.body,
              "--" + boundary + "\r\nContent-Disposition: form-data; name=\"k\"\r\n\r\nv\r\n--" + boundary + "--\r\n");
}

TEST_F(FormBodyTest, EachRequestGetsItsOwnBoundary) {
    auto first = FormDataRequest::requestWithURL(server.url("/1"));
    first->addData(Bytes{'1'}, "x");
    first->startSynchronous();
    auto second = FormDataRequest::requestWithURL(server.url("/2"));
    second->addData(Bytes{'2'}, "x");
    second->startSynchronous();
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2U);
    const auto a = boundaryOf(ParsedRequest::parse(requests[0]));
    const auto b = boundaryOf(ParsedRequest::parse(requests[1]));
    EXPECT_FALSE(a.empty());
    // Two requests sent one after the other must not share a boundary.
    EXPECT_NE(a, b);
}

TEST_F(FormBodyTest, URLEncodedFieldsEscapeEveryReservedCharacter) {
    auto request = FormDataRequest::requestWithURL(server.url("/form"));
    request->addPostValue("plain-text_1.0", "name");
    request->addPostValue(":/?#[]@!$ &'()*+,;=\"<>%{}|\\^~`", "all reserved");
    request->addPostValue("\xc3\xa9\n", "utf8");

    const auto sent = sendAndCapture(*request, server);
    // Only letters, digits, '-', '_' and '.' pass through. Everything else is percent-encoded with
    // uppercase hex, including '~'; space becomes %20, not '+', and UTF-8 text is escaped byte by
    // byte. Pairs keep the order in which they were added.
    EXPECT_EQ(
        sent.body,
        "name=plain-text_1.0&"
        "all%20reserved=%3A%2F%3F%23%5B%5D%40%21%24%20%26%27%28%29%2A%2B%2C%3B%3D%22%3C%3E%25%7B%7D%7C%5C%5E%7E%60&"
        "utf8=%C3%A9%0A");
    ASSERT_NE(sent.header("Content-Type"), nullptr);
    EXPECT_EQ(*sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(*sent.header("Content-Length"), std::to_string(sent.body.size()));
}

TEST_F(FormBodyTest, FormTextFollowsTheChosenStringEncoding) {
    auto request = FormDataRequest::requestWithURL(server.url("/form"));
    request->setStringEncoding("ISO-8859-1");
    request->addPostValue("caf\xc3\xa9", "name");
    const auto sent = sendAndCapture(*request, server);
    // The UTF-8 bytes C3 A9 become the single ISO-8859-1 byte E9 before escaping, and the header
    // names the charset in lowercase.
    EXPECT_EQ(sent.body, "name=caf%E9");
    EXPECT_EQ(*sent.header("Content-Type"), "application/x-www-form-urlencoded; charset=iso-8859-1");
}

// A stateful encoding must end each text back in ASCII, so the escape that shifts back becomes
// part of the escaped value.
TEST_F(FormBodyTest, StatefulFormEncodingShiftsBackAtTheEndOfEachText) {
    auto request = FormDataRequest::requestWithURL(server.url("/form"));
    request->setStringEncoding("ISO-2022-JP");
    request->addPostValue("\xe6\x97\xa5\xe6\x9c\xac", "name");
    const auto sent = sendAndCapture(*request, server);
    // ESC $ B, the two characters, and ESC ( B back to ASCII.
    EXPECT_EQ(sent.body, "name=%1B%24BF%7CK%5C%1B%28B");
}

// The default URL-encoded format switches to multipart once data is added, as the announced
// boundary shows.
TEST_F(FormBodyTest, URLEncodedFormatTurnsMultipartWhenAFileIsAdded) {
    auto request = FormDataRequest::requestWithURL(server.url("/form"));
    request->addPostValue("v", "k");
    request->addData(Bytes{'d'}, "f");
    const auto sent = sendAndCapture(*request, server);
    EXPECT_FALSE(boundaryOf(sent).empty());
}

// With no fields, the appended pieces are sent joined as they are, and an empty piece adds
// nothing. The caller's Content-Type is kept, and no Expect header is added.
TEST_F(FormBodyTest, FormWithoutFieldsSendsExactlyTheAppendedBytes) {
    auto request = FormDataRequest::requestWithURL(server.url("/ultima/aaa/login"));
    request->addRequestHeader("Content-Type", "text/json");
    request->appendPostData(std::string_view(R"({"username":"a@b.c",)"));
    request->appendPostData(std::string_view(""));
    request->appendPostData(std::string_view(R"("password":"p"})"));

    const auto sent = sendAndCapture(*request, server);
    EXPECT_EQ(sent.body, R"({"username":"a@b.c","password":"p"})");
    EXPECT_EQ(*sent.header("Content-Type"), "text/json");
    EXPECT_EQ(*sent.header("Content-Length"), std::to_string(sent.body.size()));
    EXPECT_EQ(sent.header("Expect"), nullptr);
}

// A form with nothing to send and its method set to GET sends no body and neither body header.
TEST_F(FormBodyTest, FormTurnedIntoGetWithoutBodySendsNoBodyHeaders) {
    auto request = FormDataRequest::requestWithURL(server.url("/app/checkPcClientVersion?version=1.0&lang=en_US"));
    request->setRequestMethod("GET");
    const auto sent = sendAndCapture(*request, server);
    EXPECT_EQ(sent.requestLine, "GET /app/checkPcClientVersion?version=1.0&lang=en_US HTTP/1.1");
    EXPECT_EQ(sent.header("Content-Type"), nullptr);
    EXPECT_EQ(sent.header("Content-Length"), nullptr);
    EXPECT_TRUE(sent.body.empty());
}

TEST_F(FormBodyTest, BodyTurnsGetDeleteAndHeadIntoPost) {
    // Each method gets its own server because sendAndCapture expects exactly one captured request
    // per server.
    for (const std::string method : {"GET", "DELETE", "HEAD"}) {
        RawHTTPServer local(okAnswer);
        auto request = HTTPRequest::requestWithURL(local.url("/x"));
        request->setRequestMethod(method);
        request->appendPostData(std::string_view("body"));
        const auto sent = sendAndCapture(*request, local);
        // A body turns the method into POST on the request itself, sets Content-Length in its
        // headers and turns persistent connections off.
        EXPECT_EQ(sent.requestLine, "POST /x HTTP/1.1") << method;
        EXPECT_EQ(sent.body, "body") << method;
        EXPECT_EQ(request->requestMethod(), "POST");
        EXPECT_EQ(request->requestHeaders().at("Content-Length"), "4");
        EXPECT_FALSE(request->shouldAttemptPersistentConnection());
    }
}

// PUT is not among the methods rewritten for a body.
TEST_F(FormBodyTest, PutKeepsItsMethodWithABody) {
    auto request = HTTPRequest::requestWithURL(server.url("/x"));
    request->setRequestMethod("PUT");
    request->appendPostData(std::string_view("abc"));
    const auto sent = sendAndCapture(*request, server);
    EXPECT_EQ(sent.requestLine, "PUT /x HTTP/1.1");
    EXPECT_EQ(sent.body, "abc");
}

TEST_F(FormBodyTest, HeadersCarryUserAgentAndCompressionChoices) {
    // The default user agent applies to every request, so the test sets it here and resets it to
    // "" at the end.
    HTTPRequest::setDefaultUserAgentString("StridoRun MacOS 1.0");
    auto byDefault = HTTPRequest::requestWithURL(server.url("/a"));
    byDefault->addRequestHeader("X-Twice", "first");
    // Adding a header twice keeps only the last value, sent once.
    byDefault->addRequestHeader("X-Twice", "second");
    const auto first = sendAndCapture(*byDefault, server);
    EXPECT_EQ(*first.header("User-Agent"), "StridoRun MacOS 1.0");
    EXPECT_EQ(*first.header("Accept-Encoding"), "gzip");
    EXPECT_EQ(*first.header("X-Twice"), "second");
    EXPECT_EQ(first.headerCount("X-Twice"), 1);

    RawHTTPServer other(okAnswer);
    auto own = HTTPRequest::requestWithURL(other.url("/b"));
    own->addRequestHeader("User-Agent", "custom/2");
    // A caller's own User-Agent replaces the default, and turning compressed responses off drops
    // Accept-Encoding.
    own->setAllowCompressedResponse(false);
    const auto second = sendAndCapture(*own, other);
    EXPECT_EQ(*second.header("User-Agent"), "custom/2");
    EXPECT_EQ(second.headerCount("User-Agent"), 1);
    EXPECT_EQ(second.header("Accept-Encoding"), nullptr);
    HTTPRequest::setDefaultUserAgentString("");
}

// addFile checks the path at once and fails the request with code 6 in HTTPRequestErrorDomain. A
// later start neither reports a second outcome nor sends anything.
TEST_F(FormBodyTest, MissingFileFailsAtOnceWithCodeSixAndSendsNothing) {
    RecordingDelegate delegate;
    auto request = FormDataRequest::requestWithURL(server.url("/upload"));
    request->setDelegate(&delegate);
    const auto missing = folder.file("dl.bin.gz");
    request->addFile(missing, "files[]");

    EXPECT_EQ(delegate.failed, 1);  // before addFile returned
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->domain, "HTTPRequestErrorDomain");
    EXPECT_EQ(request->error()->code, 6);
    EXPECT_EQ(request->error()->localizedDescription(), "No file exists at " + missing);
    request->startSynchronous();
    EXPECT_EQ(delegate.outcomes(), 1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FormBodyTest, AFolderIsNotAnUploadableFile) {
    auto request = FormDataRequest::requestWithURL(server.url("/upload"));
    // A folder fails like a missing file, with code 6, and adds no file data.
    request->addFile(folder.path(), "files[]");
    ASSERT_TRUE(request->error());
    EXPECT_EQ(request->error()->code, 6);
    EXPECT_TRUE(request->fileData().empty());
}

TEST(MimeTypeLookupTest, TypesComeFromTheLastExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"dl.bin.gz", "application/gzip"},
        {"/some/folder/Report.JSON", "application/json"},
        {"notes.txt", "text/plain"},
        {"no-extension", "application/octet-stream"},
        {"trailing-dot.", "application/octet-stream"},
        {"unknown.zzzqqq", "application/octet-stream"},
    };
    // The type comes from the text after the last dot, matched regardless of case. No extension, a
    // trailing dot or an unknown extension gives application/octet-stream.
    for (const auto& [name, type] : cases) EXPECT_EQ(MimeTypeLookup::mimeTypeForFileName(name), type) << name;
}

}  // namespace
}  // namespace strido::test
