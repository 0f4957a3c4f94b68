/* A libcurl older than the programs take: it answers only for its version. The CLI test puts it where
   the program looks for libcurl first. */
#include <curl/curl.h>

static curl_version_info_data oldVersion = {.age = CURLVERSION_TENTH, .version = "7.74.0", .version_num = 0x074a00};

curl_version_info_data* curl_version_info(CURLversion age) {
    (void)age;
    return &oldVersion;
}
