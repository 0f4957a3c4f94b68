#include "http/curl_library.h"

#include "core/log.h"

#include <dlfcn.h>
#include <libssh2.h>

#include <atomic>

namespace strido {

namespace {

std::atomic<const CurlLibrary*> standInLibrary{nullptr};

std::string cannotUse(const std::string& what) {
    return "StridoRun cannot reach the network: " + what + ". Install the package " STRIDO_CURL_PACKAGE
           " (version " STRIDO_CURL_MINIMUM_VERSION " or newer).";
}

CurlLibrary unusable(std::string problem) {
    CurlLibrary library;
    library.problem = std::move(problem);
    return library;
}

template <typename Function>
bool bind(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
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

// The version first: a libcurl older than the options the requests set would take some of them and
// refuse others, so it is refused whole.
std::string tooOld(void* library) {
    decltype(&curl_version_info) versionInfo = nullptr;
    if (!bind(library, "curl_version_info", versionInfo)) return cannotUse(STRIDO_CURL_LIBRARY " is not libcurl");
    const curl_version_info_data* info = versionInfo(CURLVERSION_NOW);
    if (info == nullptr || info->version_num < STRIDO_CURL_MINIMUM_VERSION_NUMBER) {
        return cannotUse(std::string("its libcurl is version ") + (info != nullptr ? info->version : "unknown") +
                         ", older than " STRIDO_CURL_MINIMUM_VERSION);
    }
    return {};
}

CurlLibrary bindAll(void* library) {
    CurlLibrary c;
    const bool complete =
        bind(library, "curl_easy_init", c.easy_init) && bind(library, "curl_easy_cleanup", c.easy_cleanup) &&
        bind(library, "curl_easy_setopt", c.easy_setopt) && bind(library, "curl_easy_getinfo", c.easy_getinfo) &&
        bind(library, "curl_easy_strerror", c.easy_strerror) &&
        bind(library, "curl_easy_option_by_id", c.easy_option_by_id) &&
        bind(library, "curl_easy_perform", c.easy_perform) &&
        bind(library, "curl_multi_init", c.multi_init) && bind(library, "curl_multi_cleanup", c.multi_cleanup) &&
        bind(library, "curl_multi_add_handle", c.multi_add_handle) &&
        bind(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
        bind(library, "curl_multi_perform", c.multi_perform) && bind(library, "curl_multi_poll", c.multi_poll) &&
        bind(library, "curl_multi_wakeup", c.multi_wakeup) &&
        bind(library, "curl_multi_info_read", c.multi_info_read) &&
        bind(library, "curl_slist_append", c.slist_append) &&
        bind(library, "curl_slist_free_all", c.slist_free_all) && bind(library, "curl_url", c.url) &&
        bind(library, "curl_url_cleanup", c.url_cleanup) && bind(library, "curl_url_set", c.url_set) &&
        bind(library, "curl_url_get", c.url_get) && bind(library, "curl_free", c.free) &&
        bind(library, "curl_getdate", c.getdate);
    if (!complete) return unusable(cannotUse("its libcurl lacks functions it needs"));
    return c;
}

CurlLibrary open() {
    void* library = dlopen(STRIDO_CURL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return unusable(cannotUse(std::string(STRIDO_CURL_LIBRARY " cannot be opened (") + dlerror() + ")"));
    }
    if (auto problem = tooOld(library); !problem.empty()) return unusable(std::move(problem));
    CurlLibrary c = bindAll(library);
    if (!c.usable()) return c;
    decltype(&curl_global_init) globalInit = nullptr;
    bind(library, "curl_global_init", globalInit);
    keepSshFromCrypto(library);
    // Done once, before any handle, as libcurl asks.
    if (globalInit == nullptr || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
        return unusable(cannotUse("libcurl could not be set up"));
    }
    return c;
}

const CurlLibrary& openedLibrary() {
    static const CurlLibrary library = [] {
        auto opened = open();
        if (!opened.usable()) Log::line(opened.problem);
        return opened;
    }();
    return library;
}

}  // namespace

const CurlLibrary& curl() {
    if (const CurlLibrary* standIn = standInLibrary.load()) return *standIn;
    return openedLibrary();
}

void useCurlLibraryForTesting(const CurlLibrary* standIn) { standInLibrary.store(standIn); }

const char* curlLibraryPackage() { return STRIDO_CURL_PACKAGE; }

}  // namespace strido
