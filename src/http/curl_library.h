#pragma once

#include <curl/curl.h>

namespace strido {

// libcurl, opened when the first request needs it rather than when the program starts. Debian's
// libcurl brings some thirty libraries (GnuTLS, Kerberos, LDAP, SSH, RTMP, ...) whose loading and
// set-up cost every start about 6 ms before main(); the desktop program starts that on the network
// thread while it builds its first window (NetworkThread). The functions are called through this
// table; the program does not link libcurl, so a direct call is a link error.
struct CurlLibrary {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_multi_init) multi_init;
    decltype(&curl_multi_cleanup) multi_cleanup;
    decltype(&curl_multi_add_handle) multi_add_handle;
    decltype(&curl_multi_remove_handle) multi_remove_handle;
    decltype(&curl_multi_perform) multi_perform;
    decltype(&curl_multi_poll) multi_poll;
    decltype(&curl_multi_wakeup) multi_wakeup;
    decltype(&curl_multi_info_read) multi_info_read;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_url) url;
    decltype(&curl_url_cleanup) url_cleanup;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_free) free;
    decltype(&curl_getdate) getdate;
};

// The library, opened and set up (curl_global_init) on the first call from any thread; callers on other
// threads meanwhile wait for it. A missing libcurl ends the program with a message naming it.
const CurlLibrary& curl();

}  // namespace strido
