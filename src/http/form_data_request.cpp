/*
 * Collects form fields and file parts for a POST and turns them into its body when the request
 * builds one. Fields alone in the URL-encoded format become percent-escaped key=value pairs
 * appended to the post data. Any file part, or the multipart format, gives a multipart/form-data
 * body with a fresh random boundary. File parts named by path are checked when added and streamed
 * from disk when the body is built.
 */
#include "http/form_data_request.h"

#include "core/charset_converter.h"
#include "core/log.h"
#include "http/header_text.h"
#include "http/mime_type_lookup.h"
#include "http/request_body.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>

namespace strido {

namespace {

constexpr const char* kDefaultDataFileName = "file";
constexpr const char* kDefaultContentType = "application/octet-stream";

// A random (version 4) UUID in upper-case 8-4-4-4-12 form.
std::string newUUID() {
    // Seeded once per thread from random_device; only the low eight bits of each 64-bit draw are
    // kept.
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    std::array<std::uint8_t, 16> bytes{};
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    // These two lines fix the version nibble to 4 and the top two bits of byte 8 to binary 10.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes go before bytes 4, 6, 8 and 10, so 16 bytes give 32 hex digits grouped
        // 8-4-4-4-12, 36 characters in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += strprintf("%02X", bytes[i]);
    }
    return text;
}

// Percent-escapes every byte but letters, digits, '-', '.' and '_': the form's reserved characters
// and everything never legal in a URL.
std::string percentEscape(const Bytes& encoded) {
    std::string escaped;
    for (const auto byte : encoded) {
        // Each byte of the already encoded text is tested alone: a space gives "%20" and '&' gives
        // "%26".
        if (std::isalnum(byte) != 0 || byte == '-' || byte == '.' || byte == '_') {
            escaped += static_cast<char>(byte);
        } else {
            escaped += strprintf("%%%02X", byte);
        }
    }
    return escaped;
}

bool isRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::string lastPathComponent(const std::string& path) {
    // Trailing slashes are dropped first, so "/tmp/upload/" gives "upload"; a path without a slash
    // is returned whole.
    auto trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const auto slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

}  // namespace

FormDataRequest::FormDataRequest(const std::string& url) : HTTPRequest(url) {
    setRequestMethod("POST");
}

std::shared_ptr<FormDataRequest> FormDataRequest::requestWithURL(const std::string& url) {
    return std::make_shared<FormDataRequest>(url);
}

void FormDataRequest::addPostValue(const std::string& value, const std::string& key) {
    postData_.push_back({key, value});
}

void FormDataRequest::setPostValue(const std::string& value, const std::string& key) {
    // Every field with the key goes, and the new one is appended last, so it can move behind
    // fields added after the old one.
    postData_.erase(
        std::remove_if(postData_.begin(), postData_.end(), [&](const PostField& field) { return field.key == key; }),
        postData_.end());
    addPostValue(value, key);
}

void FormDataRequest::addFile(const std::string& filePath, const std::string& key) {
    addFile(filePath, {}, {}, key);
}

void FormDataRequest::addFile(const std::string& filePath, const std::string& fileName, const std::string& contentType,
                              const std::string& key) {
    // The path is checked with stat, which follows links; on failure nothing is added.
    if (!isRegularFile(filePath)) {
        failWithError(InternalErrorWhileBuildingRequestType, "No file exists at " + filePath);
        return;
    }
    // An empty file name falls back to the path's last component, and an empty content type is
    // then looked up from that name, given or derived.
    const auto name = fileName.empty() ? lastPathComponent(filePath) : fileName;
    const auto type = contentType.empty() ? MimeTypeLookup::mimeTypeForFileName(name) : contentType;
    fileData_.push_back({key, name, type, filePath});
}

void FormDataRequest::setFile(const std::string& filePath, const std::string& key) {
    setFile(filePath, {}, {}, key);
}

void FormDataRequest::setFile(const std::string& filePath, const std::string& fileName, const std::string& contentType,
                              const std::string& key) {
    removeFilesForKey(key);
    addFile(filePath, fileName, contentType, key);
}

void FormDataRequest::addData(const Bytes& data, const std::string& key) {
    addData(data, {}, {}, key);
}

void FormDataRequest::addData(const Bytes& data, const std::string& fileName, const std::string& contentType,
                              const std::string& key) {
    fileData_.push_back({key, fileName.empty() ? kDefaultDataFileName : fileName,
                         contentType.empty() ? kDefaultContentType : contentType, data});
}

void FormDataRequest::setData(const Bytes& data, const std::string& key) {
    setData(data, {}, {}, key);
}

void FormDataRequest::setData(const Bytes& data, const std::string& fileName, const std::string& contentType,
                              const std::string& key) {
    removeFilesForKey(key);
    addData(data, fileName, contentType, key);
}

void FormDataRequest::removeFilesForKey(const std::string& key) {
    fileData_.erase(
        std::remove_if(fileData_.begin(), fileData_.end(), [&](const FilePart& part) { return part.key == key; }),
        fileData_.end());
}

Bytes FormDataRequest::encodeText(const std::string& text) const {
    // When the charset is unknown or cannot hold the text, the UTF-8 bytes are sent unchanged
    // rather than failing the request.
    return CharsetConverter::fromUTF8(text, stringEncoding_).value_or(Bytes(text.begin(), text.end()));
}

std::unique_ptr<RequestBody> FormDataRequest::buildPostBody() {
    if (postData_.empty() && fileData_.empty()) return HTTPRequest::buildPostBody();
    // Only a body without files can be URL-encoded; with files the multipart form is used whatever
    // postFormat says.
    if (fileData_.empty() && postFormat_ == URLEncodedPostFormat) {
        appendURLEncodedFields();
        return HTTPRequest::buildPostBody();
    }
    // With file parts the body streams from disk and leaves earlier appended bytes behind; a
    // multipart body of fields alone follows those bytes in memory.
    auto body = fileData_.empty() ? HTTPRequest::buildPostBody() : std::make_unique<RequestBody>();
    if (!appendMultipartBody(*body)) return nullptr;
    return body;
}

bool FormDataRequest::appendMultipartBody(RequestBody& body) {
    // The boundary goes into the Content-Type header before any part is written, and every
    // separator below reuses the same string.
    const auto boundary = "0xKhTmLbOuNdArY-" + newUUID();
    addRequestHeader("Content-Type", "multipart/form-data; charset=" + HeaderText::lowerCase(stringEncoding_) +
                                         "; boundary=" + boundary);
    // Boundaries and part headers go through the string encoding too; only file contents and byte
    // parts are appended as they are.
    const auto text = [&](const std::string& piece) { body.appendBytes(encodeText(piece)); };
    const auto separator = "\r\n--" + boundary + "\r\n";

    text("--" + boundary + "\r\n");
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        text("Content-Disposition: form-data; name=\"" + postData_[i].key + "\"\r\n\r\n");
        text(postData_[i].value);
        // A separator follows a field only when another part comes after it; the last part is
        // closed by the terminator instead, so one field a=1 gives "--B\r\nContent-Disposition:
        // form-data; name=\"a\"\r\n\r\n1\r\n--B--\r\n".
        if (i + 1 < postData_.size() || !fileData_.empty()) text(separator);
    }
    for (std::size_t i = 0; i < fileData_.size(); ++i) {
        const auto& part = fileData_[i];
        text("Content-Disposition: form-data; name=\"" + part.key + "\"; filename=\"" + part.fileName + "\"\r\n");
        text("Content-Type: " + part.contentType + "\r\n\r\n");
        if (const auto* path = std::get_if<std::string>(&part.data)) {
            // A path that can no longer be appended fails the request and leaves the body half
            // built, so buildPostBody returns null.
            if (!body.appendFile(*path)) {
                failWithError(FileManagementError, "Failed to get attributes for file at path '" + *path + "'");
                return false;
            }
        } else {
            body.appendBytes(std::get<Bytes>(part.data));
        }
        if (i + 1 < fileData_.size()) text(separator);
    }
    text("\r\n--" + boundary + "--\r\n");
    return true;
}

void FormDataRequest::appendURLEncodedFields() {
    addRequestHeader("Content-Type",
                     "application/x-www-form-urlencoded; charset=" + HeaderText::lowerCase(stringEncoding_));
    for (std::size_t i = 0; i < postData_.size(); ++i) {
        const auto& field = postData_[i];
        // Key and value are escaped separately and joined with '&', so fields "a b"="x" and
        // "c"="&y" give "a%20b=x&c=%26y".
        appendPostData(percentEscape(encodeText(field.key)) + "=" + percentEscape(encodeText(field.value)) +
                       (i + 1 < postData_.size() ? "&" : ""));
    }
}

}  // namespace strido
