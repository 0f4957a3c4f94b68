#pragma once

#include "http/http_request.h"

#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace strido {

enum PostFormat {
    MultipartFormDataPostFormat = 0,
    URLEncodedPostFormat = 1,
};

// A request with form fields and file parts, sent as "multipart/form-data" or
// "application/x-www-form-urlencoded". Its method starts as "POST".
class FormDataRequest : public HTTPRequest {
public:
    struct PostField {
        std::string key;
        std::string value;
    };
    struct FilePart {
        std::string key;
        std::string fileName;
        std::string contentType;
        // The bytes themselves, or the path of a file streamed from disk.
        std::variant<Bytes, std::string> data;
    };

    explicit FormDataRequest(const std::string& url);

    static std::shared_ptr<FormDataRequest> requestWithURL(const std::string& url);

    void addPostValue(const std::string& value, const std::string& key);
    // Removes every field with that key first.
    void setPostValue(const std::string& value, const std::string& key);

    // File parts read from a path. A path that names no regular file fails the request at once
    // with code 6 (the failure operation runs before this returns).
    void addFile(const std::string& filePath, const std::string& key);
    void addFile(const std::string& filePath, const std::string& fileName, const std::string& contentType,
                 const std::string& key);
    void setFile(const std::string& filePath, const std::string& key);
    void setFile(const std::string& filePath, const std::string& fileName, const std::string& contentType,
                 const std::string& key);

    // File parts from bytes: file name "file" and "application/octet-stream" unless given.
    void addData(const Bytes& data, const std::string& key);
    void addData(const Bytes& data, const std::string& fileName, const std::string& contentType,
                 const std::string& key);
    void setData(const Bytes& data, const std::string& key);
    void setData(const Bytes& data, const std::string& fileName, const std::string& contentType,
                 const std::string& key);

    void setPostFormat(PostFormat format) { postFormat_ = format; }
    PostFormat postFormat() const { return postFormat_; }
    // IANA name of the form text encoding; "utf-8" by default.
    void setStringEncoding(const std::string& charset) { stringEncoding_ = charset; }
    const std::string& stringEncoding() const { return stringEncoding_; }

    const std::vector<PostField>& postData() const { return postData_; }
    const std::vector<FilePart>& fileData() const { return fileData_; }

protected:
    std::unique_ptr<RequestBody> buildPostBody() override;

private:
    void removeFilesForKey(const std::string& key);
    bool appendMultipartBody(RequestBody& body);
    void appendURLEncodedFields();
    Bytes encodeText(const std::string& text) const;

    std::vector<PostField> postData_;
    std::vector<FilePart> fileData_;
    PostFormat postFormat_ = URLEncodedPostFormat;
    std::string stringEncoding_ = "utf-8";
};

}  // namespace strido
