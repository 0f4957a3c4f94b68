// dataForHexString: the account name read from the settings file becomes the sealing key through it.
#include "settings/aes_cipher.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strido;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto bytes = AESCipher::dataForHexString(text);
    if (bytes && bytes->size() > size) std::abort();
    return 0;
}
