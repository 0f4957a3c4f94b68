#include "http/curl_handles.h"

#include <libssh2.h>

#include <mutex>

namespace strido {

void ensureCurlGlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Debian's libcurl comes with SSH support, which no request here can use (only http and https
        // are allowed). Its global set-up has libssh2 initialise every OpenSSL cipher and engine: about
        // 2 MiB and a millisecond on each start, for nothing. libssh2 counts its set-ups and initialises
        // crypto only in the first, so one made first without crypto keeps that out.
        libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
        curl_global_init(CURL_GLOBAL_DEFAULT);
    });
}

}  // namespace strido
