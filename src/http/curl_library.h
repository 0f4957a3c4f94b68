#pragma once

#include <curl/curl.h>

#include <string>

namespace strido {

// libcurl, opened when the first request needs it rather than when the program starts. Debian's
// libcurl brings some thirty libraries (GnuTLS, Kerberos, LDAP, SSH, RTMP, ...) whose loading and
// set-up cost every start about 6 ms before main(); the desktop program starts that on the network
// thread while it builds its first window (NetworkThread). The functions are called through this
// table; the program does not link libcurl, so a direct call is a link error. Options go through
// CurlEasyOptions, which checks their types and their results.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init = nullptr;
    decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
    decltype(&curl_easy_setopt) easy_setopt = nullptr;
    decltype(&curl_easy_getinfo) easy_getinfo = nullptr;
    decltype(&curl_easy_strerror) easy_strerror = nullptr;
    decltype(&curl_easy_option_by_id) easy_option_by_id = nullptr;
    decltype(&curl_easy_perform) easy_perform = nullptr;
    decltype(&curl_multi_init) multi_init = nullptr;
    decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
    decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
    decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
    decltype(&curl_multi_perform) multi_perform = nullptr;
    decltype(&curl_multi_poll) multi_poll = nullptr;
    decltype(&curl_multi_wakeup) multi_wakeup = nullptr;
    decltype(&curl_multi_info_read) multi_info_read = nullptr;
    decltype(&curl_slist_append) slist_append = nullptr;
    decltype(&curl_slist_free_all) slist_free_all = nullptr;
    decltype(&curl_url) url = nullptr;
    decltype(&curl_url_cleanup) url_cleanup = nullptr;
    decltype(&curl_url_set) url_set = nullptr;
    decltype(&curl_url_get) url_get = nullptr;
    decltype(&curl_free) free = nullptr;
    decltype(&curl_getdate) getdate = nullptr;

    // Empty when every function above is there; otherwise why the network cannot be used, in words that
    // name the package to install (a missing libcurl, or one older than the options need), and every
    // function is null.
    std::string problem;
    bool usable() const { return problem.empty(); }
};

// The library, opened and set up (curl_global_init) on the first call from any thread; callers on other
// threads meanwhile wait for it. A missing or too old libcurl gives a table that says so (problem):
// requests then fail with that message and nothing ends the program.
const CurlLibrary& curl();

// Puts a table of a test's own (one whose setopt refuses an option, say) in front of the library's
// until it is called again with nullptr. The table must outlive its use.
void useCurlLibraryForTesting(const CurlLibrary* standIn);

// The package that holds the libcurl the program opens (the build's STRIDO_CURL_PACKAGE).
const char* curlLibraryPackage();

}  // namespace strido
