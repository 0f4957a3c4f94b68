#pragma once

#include <string>

namespace strido {

// MIME type of a file by the extension of its name, from the system's shared MIME database
// (/usr/share/mime/globs2) or else /etc/mime.types; "application/octet-stream" when neither knows it.
class MimeTypeLookup {
public:
    static std::string mimeTypeForFileName(const std::string& fileName);
};

}  // namespace strido
