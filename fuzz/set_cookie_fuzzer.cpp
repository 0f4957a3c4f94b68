// Set-Cookie header values as a web service (or anybody between) sends them.
#include "http/http_cookie.h"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace strido;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> values;
    std::size_t start = 0;
    // Each line becomes one header value, and the text after the last newline, even when empty,
    // becomes the final value.
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        values.push_back(text.substr(start, end - start));
    }
    values.push_back(text.substr(start));
    // Each list is parsed against an https address and a plain-http loopback address, so both
    // schemes are exercised.
    for (const char* url : {"https://account.stridorun.example/ultima/aaa/login", "http://127.0.0.1:8080/a/b"}) {
        (void)HTTPCookie::parseSetCookies(values, url);
    }
    return 0;
}
