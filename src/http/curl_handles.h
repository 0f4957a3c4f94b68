/*
 * Owning handles for libcurl objects: each deleter frees its object through the loaded table's
 * matching call, so a CurlEasy, CurlMulti, CurlSlist, CurlUrl or CurlString releases it when it
 * goes out of scope.
 */
#pragma once

#include "http/curl_library.h"

#include <memory>

namespace strido {

struct CurlEasyDeleter {
    void operator()(CURL* handle) const { curl().easy_cleanup(handle); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* handle) const { curl().multi_cleanup(handle); }
};
struct CurlSlistDeleter {
    void operator()(curl_slist* list) const { curl().slist_free_all(list); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* handle) const { curl().url_cleanup(handle); }
};
// Text that libcurl hands out, such as from url_get, is released with curl_free rather than the C
// library's free.
struct CurlStringDeleter {
    void operator()(char* text) const { curl().free(text); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

}  // namespace strido
