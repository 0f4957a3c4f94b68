// The activity upload on loopback: the 8 MiB archive posted by the request layer to the web service
// simulator's upload route, beside `curl -F` posting the same file to the same route with the same
// session cookie. Prints both wall times (best of three) and their ratio.

#include "archive/zip_archive.h"
#include "core/event_loop.h"
#include "core/log.h"
#include "http/form_data_request.h"
#include "http/http_request_delegate.h"
#include "tools/watchsim/memory_image.h"
#include "tools/websim/web_service_simulator.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace strido {
namespace {

const char* const kAccount = "bench@example.com";
const char* const kPassword = "bench";

// Marks the request's end: done lets programUpload's wait return, and failed makes that round
// throw.
class UploadWaiter : public HTTPRequestDelegate {
public:
    void requestFinished(HTTPRequest&) override { done = true; }
    void requestFailed(HTTPRequest&) override {
        done = true;
        failed = true;
    }
    bool done = false;
    bool failed = false;
};

// Writes makeMemoryImage({}) to dl.bin in the folder, zips it as dl.bin.gz and returns the
// archive's path; the || chain stops at the first zip step that fails and throws.
std::string makeArchive(const std::filesystem::path& folder) {
    const auto dlBin = folder / "dl.bin";
    const Bytes image = makeMemoryImage({});
    std::ofstream(dlBin, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    const auto archive = folder / "dl.bin.gz";
    ZipArchive zip;
    if (!zip.createZipFile(archive.string()) || !zip.addFileToZip(dlBin.string(), "dl.bin") || !zip.closeZipFile()) {
        throw std::runtime_error("cannot make the archive");
    }
    return archive.string();
}

// Signs in synchronously with the bench account, which main adds to the simulator before calling
// this. Returns the answer's last cookie as "name=value", ready for a Cookie header. A status
// other than 200, or no cookie, throws.
std::string sessionCookie(const std::string& baseUrl) {
    auto validate = FormDataRequest::requestWithURL(baseUrl + "/api/account/validate");
    validate->addRequestHeader("Content-Type", "text/json");
    const std::string body = std::string("{\"email\":\"") + kAccount + "\",\"password\":\"" + kPassword + "\"}";
    validate->setPostBody(Bytes(body.begin(), body.end()));
    validate->startSynchronous();
    if (validate->responseStatusCode() != 200 || validate->responseCookies().empty()) {
        throw std::runtime_error("validate failed");
    }
    const auto& cookie = validate->responseCookies().back();
    return cookie.name + "=" + cookie.value;
}

// Times one asynchronous form-data upload on the loop, from its start to the delegate's report. A
// failure or a status other than 200 throws, so a failed round can never count as the fastest.
double programUpload(EventLoop& loop, const std::string& url, const std::string& archive, const std::string& cookie) {
    UploadWaiter waiter;
    auto upload = FormDataRequest::requestWithURL(url);
    upload->addRequestHeader("Cookie", cookie);
    upload->addFile(archive, "dl.bin.gz", "application/zip", "files[]");
    upload->setTimeOutSeconds(180);
    upload->setDelegate(&waiter);
    const double start = loop.now();
    upload->startAsynchronous(loop);
    loop.runUntil([&] { return waiter.done; }, 300);
    const double seconds = loop.now() - start;
    if (waiter.failed || upload->responseStatusCode() != 200) throw std::runtime_error("upload failed");
    return seconds;
}

// Runs curl through the shell and uses the loop only as a clock. Without -f, curl exits 0 even on
// an HTTP error, so -w writes the status code to a file, which is read back and must be "200".
double curlUpload(EventLoop& loop, const std::string& url, const std::string& archive, const std::string& cookie) {
    const std::string command = "curl -s -o /dev/null -w '%{http_code}' -H 'Cookie: " + cookie + "' -F 'files[]=@" +
                                archive + ";filename=dl.bin.gz' '" + url + "' > /tmp/bench-upload-curl.status";
    const double start = loop.now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed");
    const double seconds = loop.now() - start;
    std::ifstream status("/tmp/bench-upload-curl.status");
    std::string code;
    status >> code;
    if (code != "200") throw std::runtime_error("curl upload answered " + code);
    return seconds;
}

}  // namespace
}  // namespace strido

int main() {
    using namespace strido;
    try {
        // Log lines are dropped, so none reach the terminal while the uploads are timed.
        Log::setSink([](const std::string&) {});
        EventLoop loop;
        const auto folder = std::filesystem::temp_directory_path() / ("stridorun-bench-upload-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const std::string archive = makeArchive(folder);

        WebServiceSimulator web;
        if (!web.start()) throw std::runtime_error("the web service simulator did not start");
        web.addAccount(kAccount, kPassword);
        const std::string cookie = sessionCookie(web.baseUrl());
        const std::string url = web.baseUrl() + "/activity/uploadFile?type=kelvarowatch";

        // Both start far above any real time, so the first round's figures become the minima.
        double program = 1e9;
        double curl = 1e9;
        // Each round runs one upload of each kind in turn, so the program and curl share whatever
        // the machine is doing meanwhile; only each side's fastest round is kept.
        for (int round = 0; round < 3; ++round) {
            program = std::min(program, programUpload(loop, url, archive, cookie));
            curl = std::min(curl, curlUpload(loop, url, archive, cookie));
        }
        // The size is the zipped archive as it lies on disk, the same file both uploads post.
        const double mib = static_cast<double>(std::filesystem::file_size(archive)) / (1024.0 * 1024.0);
        // A ratio above 1 means the request layer took longer than curl.
        std::printf("upload of the %.1f MiB archive on loopback (best of 3): program %.3f s, curl -F %.3f s, ratio %.2f\n",
                    mib, program, curl, program / curl);
        web.stop();
        std::filesystem::remove_all(folder);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "bench_upload: %s\n", error.what());
        return 1;
    }
    return 0;
}
