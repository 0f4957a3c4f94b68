// The web service's JSON answers, read the way the login, the checks and the upload read them.
#include "web/web_answer.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strido;
    const WebAnswer answer(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const char* key : {"gid", "version", "url", "changeLog", "zipUrl", "found"}) {
        (void)answer.text(key);
        (void)answer.flag(key);
    }
    const nlohmann::json inserted = answer.value("inserted");
    (void)WebAnswer::lastActionUrl(inserted);
    (void)inserted.dump();
    const auto upload = answer.uploadResult();
    if (upload.has_value() != answer.isUploadAnswer()) std::abort();
    if (upload && upload->insertedCount > WebAnswer::kMaxInserted) std::abort();
    return 0;
}
