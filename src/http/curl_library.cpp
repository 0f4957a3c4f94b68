#include "http/curl_library.h"

#include <dlfcn.h>
#include <libssh2.h>
#include <unistd.h>

#include <cstdio>

namespace strido {

namespace {

[[noreturn]] void cannotLoad(const char* what) {
    std::fprintf(stderr, "StridoRun cannot reach the network without %s (%s); reinstall the package stridorun\n",
                 STRIDO_CURL_LIBRARY, what);
    // Any thread may be the first to need the library: leave without running the other threads' exit
    // handlers under them.
    _exit(127);
}

template <typename Function>
void bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    if (function == nullptr) cannotLoad(name);
}

// Debian's libcurl comes with SSH support, which no request here can use (only http and https are
// allowed). Its global set-up has libssh2 initialise every OpenSSL cipher and engine: about 2 MiB and a
// millisecond, for nothing. libssh2 counts its set-ups and initialises crypto only in the first, so one
// made first without crypto keeps that out.
void keepSshFromCrypto(void* library) {
    if (auto* init = reinterpret_cast<decltype(&libssh2_init)>(dlsym(library, "libssh2_init"))) {
        init(LIBSSH2_INIT_NO_CRYPTO);
    }
}

CurlLibrary open() {
    void* library = dlopen(STRIDO_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) cannotLoad(dlerror());
    CurlLibrary c{};
    bind(library, "curl_easy_init", c.easy_init);
    bind(library, "curl_easy_cleanup", c.easy_cleanup);
    bind(library, "curl_easy_setopt", c.easy_setopt);
    bind(library, "curl_easy_getinfo", c.easy_getinfo);
    bind(library, "curl_easy_strerror", c.easy_strerror);
    bind(library, "curl_easy_perform", c.easy_perform);
    bind(library, "curl_multi_init", c.multi_init);
    bind(library, "curl_multi_cleanup", c.multi_cleanup);
    bind(library, "curl_multi_add_handle", c.multi_add_handle);
    bind(library, "curl_multi_remove_handle", c.multi_remove_handle);
    bind(library, "curl_multi_perform", c.multi_perform);
    bind(library, "curl_multi_poll", c.multi_poll);
    bind(library, "curl_multi_wakeup", c.multi_wakeup);
    bind(library, "curl_multi_info_read", c.multi_info_read);
    bind(library, "curl_slist_append", c.slist_append);
    bind(library, "curl_slist_free_all", c.slist_free_all);
    bind(library, "curl_url", c.url);
    bind(library, "curl_url_cleanup", c.url_cleanup);
    bind(library, "curl_url_set", c.url_set);
    bind(library, "curl_url_get", c.url_get);
    bind(library, "curl_free", c.free);
    bind(library, "curl_getdate", c.getdate);
    decltype(&curl_global_init) globalInit = nullptr;
    bind(library, "curl_global_init", globalInit);
    keepSshFromCrypto(library);
    // Done once, before any handle, as libcurl asks.
    if (globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) cannotLoad("curl_global_init failed");
    return c;
}

}  // namespace

const CurlLibrary& curl() {
    static const CurlLibrary library = open();
    return library;
}

}  // namespace strido
