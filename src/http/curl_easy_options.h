#pragma once

#include "http/curl_library.h"

#include <string>

namespace strido {

// The callback type each function option takes; an option not listed here cannot be set.
template <CURLoption option>
struct CurlCallback;
template <>
struct CurlCallback<CURLOPT_WRITEFUNCTION> { using Type = curl_write_callback; };
template <>
struct CurlCallback<CURLOPT_HEADERFUNCTION> { using Type = curl_write_callback; };
template <>
struct CurlCallback<CURLOPT_READFUNCTION> { using Type = curl_read_callback; };
template <>
struct CurlCallback<CURLOPT_SEEKFUNCTION> { using Type = curl_seek_callback; };
template <>
struct CurlCallback<CURLOPT_XFERINFOFUNCTION> { using Type = curl_xferinfo_callback; };

// Sets one transfer's options. libcurl checks the type of each option's value only for C callers, and
// the table's setopt is variadic, so each setter here takes the one type its option's kind takes,
// checked when compiling; and every result is looked at. After the first option refused the rest are
// skipped: a transfer that lacks one of its options (a protocol limit, a certificate check, a time-out)
// is not started.
class CurlEasyOptions {
public:
    explicit CurlEasyOptions(CURL* easy) : easy_(easy) {}

    template <CURLoption option>
    void number(long value) {
        static_assert(kindOf(option) == CURLOPTTYPE_LONG, "the option takes no long");
        set(option, value);
    }
    template <CURLoption option>
    void text(const char* value) {
        static_assert(kindOf(option) == CURLOPTTYPE_OBJECTPOINT, "the option takes no string");
        set(option, value);
    }
    template <CURLoption option, typename Pointee>
    void pointer(Pointee* value) {
        static_assert(kindOf(option) == CURLOPTTYPE_OBJECTPOINT, "the option takes no pointer");
        set(option, static_cast<void*>(value));
    }
    template <CURLoption option>
    void size(curl_off_t value) {
        static_assert(kindOf(option) == CURLOPTTYPE_OFF_T, "the option takes no curl_off_t");
        set(option, value);
    }
    template <CURLoption option>
    void callback(typename CurlCallback<option>::Type function) {
        static_assert(kindOf(option) == CURLOPTTYPE_FUNCTIONPOINT, "the option takes no function");
        set(option, function);
    }

    // Empty while every option was taken; otherwise the first one refused and libcurl's reason.
    const std::string& refusal() const { return refusal_; }

private:
    static constexpr int kindOf(CURLoption option) { return option / 10000 * 10000; }

    template <typename Value>
    void set(CURLoption option, Value value) {
        if (!refusal_.empty()) return;
        const CURLcode code = curl().easy_setopt(easy_, option, value);
        if (code != CURLE_OK) refusal_ = describe(option, code);
    }
    static std::string describe(CURLoption option, CURLcode code);

    CURL* easy_;
    std::string refusal_;
};

}  // namespace strido
