/*
 * Builds the message CurlEasyOptions keeps when libcurl refuses an option.
 */
#include "http/curl_easy_options.h"

namespace strido {

std::string CurlEasyOptions::describe(CURLoption option, CURLcode code) {
    const curl_easyoption* known = curl().easy_option_by_id(option);
    // An option the running libcurl cannot name is shown by its plain number instead.
    const std::string name = known != nullptr ? std::string("CURLOPT_") + known->name
                                              : "option " + std::to_string(static_cast<int>(option));
    return "libcurl refused " + name + " (" + curl().easy_strerror(code) + ")";
}

}  // namespace strido
