/*
 * Tests for WebServiceSimulator, driven from outside with an httplib client as the program's
 * requests would be. They cover login and validate against registered accounts, validate's session
 * cookies gating uploads, and uploads of a zipped dl.bin answered with found and inserted runs.
 * They also cover version checks, firmware and tool downloads, scripted faults and HTTPS with a
 * freshly made CA. Each WebSimTest registers one account and starts the simulator before pointing
 * its client at baseUrl(). Requests and uploads the simulator recorded are read back through
 * requestsTo() and lastUpload().
 */
#include "tools/websim/web_service_simulator.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <chrono>
#include <thread>

#include "tools/websim/firmware_file_builder.h"
#include "tools/websim/loopback_certificates.h"
#include "tests/websim/websim_test_support.h"

namespace strido {
namespace {

using json = nlohmann::json;
using namespace websim_test;

constexpr const char* kName = "runner@example.com";
// The quote and backslashes make every JSON round trip, from client to simulator and back, show
// whether escaping is kept.
constexpr const char* kPassword = "s3cret \"quoted\" \\ pass";

std::uint32_t le32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    // Little-endian: byte 3 is shifted in first, and byte `at` ends lowest.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(s[at + static_cast<std::size_t>(i)]);
    return v;
}

std::string gunzip(const std::string& data) {
    z_stream zs{};
    // A window of 15 + 32 lets zlib detect a gzip or zlib header by itself.
    inflateInit2(&zs, 15 + 32);
    // The output buffer is fixed at 1 MiB, so a larger body does not reach the stream end and
    // fails.
    std::string out(1 << 20, '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs.avail_in = static_cast<uInt>(data.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    inflateEnd(&zs);
    // Any result other than a complete stream gives a marker string, so the later JSON parse fails
    // visibly instead of reading a partial body.
    return rc == Z_STREAM_END ? out : std::string("<inflate failed>");
}

class WebSimTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The account is registered before start(), and its gid is kept to compare with login
        // answers.
        gid = sim.addAccount(kName, kPassword);
        ASSERT_TRUE(sim.start());
        client = std::make_unique<httplib::Client>(sim.baseUrl());
        // A generous read timeout by default; the stall test lowers it to one second.
        client->set_read_timeout(60, 0);
    }

    httplib::Result login(const std::string& name, const std::string& password) {
        // The same JSON body and text/json content type as the program's login, so the simulator's
        // parsing is exercised as in use.
        return client->Post("/ultima/aaa/login", json{{"username", name}, {"password", password}}.dump(), "text/json");
    }
    httplib::Result validate(const std::string& password = kPassword) {
        return client->Post("/api/account/validate", json{{"email", kName}, {"password", password}}.dump(), "text/json");
    }
    // The session cookie pair of a validate answer: its last Set-Cookie, as the program sends it.
    static std::string lastCookie(const httplib::Result& res) {
        const std::size_t n = res->get_header_value_count("Set-Cookie");
        if (n == 0) return {};
        const std::string c = res->get_header_value("Set-Cookie", n - 1);
        // Keeps only name=value, dropping the attributes after the first ';'.
        return c.substr(0, c.find(';'));
    }
    httplib::Result upload(const std::string& cookie, const std::string& archive, const std::string& key = "files[]") {
        const Multipart m = multipartUpload(archive, key);
        httplib::Headers headers;
        // An empty cookie sends no Cookie header at all, rather than an empty one.
        if (!cookie.empty()) headers.emplace("Cookie", cookie);
        return client->Post("/activity/uploadFile?type=kelvarowatch", headers, m.body, m.contentType);
    }

    TempFolder tmp;
    WebServiceSimulator sim;
    std::string gid;
    std::unique_ptr<httplib::Client> client;
};

TEST_F(WebSimTest, LoginAnswersGidOrRefuses) {
    struct Case { const char* name; std::string user; std::string password; int status; };
    for (const Case& c : {Case{"right password", kName, kPassword, 200}, Case{"wrong password", kName, "nope", 403},
                          Case{"unknown account", "nobody@example.com", kPassword, 403}}) {
        auto res = login(c.user, c.password);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        if (c.status == 200) {
            EXPECT_EQ(json::parse(res->body).at("gid"), gid) << c.name;
        }
    }
    // A form-style body under a JSON content type must fail with 400, not 403.
    auto garbage = client->Post("/ultima/aaa/login", "username=x", "text/json");
    ASSERT_TRUE(garbage);
    EXPECT_EQ(garbage->status, 400);

    const auto seen = sim.requestsTo("/ultima/aaa/login");
    // Three table requests plus the malformed one make four. seen[0] is the first, right-password
    // request, whose password arrives intact after decoding.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].header("content-type"), "text/json");
    EXPECT_EQ(json::parse(seen[0].body).at("password"), kPassword);
}

TEST_F(WebSimTest, UploadWithSessionInsertsMarkedRunsOfTheNewerPage) {
    // With a state file set, the simulator writes its upload counters there, and they are checked
    // below.
    sim.setStateFile((tmp.path() / "state.json").string());
    auto v = validate();
    ASSERT_TRUE(v);
    ASSERT_EQ(v->status, 200);
    const std::string cookie = lastCookie(v);
    // rfind with position 0 tests for a prefix, here the session cookie's name.
    ASSERT_EQ(cookie.rfind("STRIDOSID=", 0), 0u) << cookie;

    // The older copy at 0x8000 marks other runs; only the newer one at 0x9000 counts.
    const std::string archive = zipAsDlBinGz(tmp.path(), makeDlBin(5, 6, {1, 2}, {3, 10, 85}));
    auto res = upload(cookie, archive);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    const json answer = json::parse(res->body);
    EXPECT_EQ(answer.at("found"), 3);
    ASSERT_EQ(answer.at("inserted").size(), 3u);
    std::set<std::string> urls;
    for (const auto& item : answer.at("inserted")) {
        const std::string url = item.at("actionUrl");
        EXPECT_EQ(url.rfind(sim.baseUrl() + "/activity/", 0), 0u) << url;
        urls.insert(url);
    }
    // Three distinct URLs, one per inserted run.
    EXPECT_EQ(urls.size(), 3u);
    // The client already holds the base URL, so the base is cut off and only the path is
    // requested.
    auto page = client->Get(answer["inserted"].back()["actionUrl"].get<std::string>().substr(sim.baseUrl().size()));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    const auto record = sim.lastUpload();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->account, kName);
    EXPECT_EQ(record->fileKey, "files[]");
    EXPECT_EQ(record->fileName, "dl.bin.gz");
    EXPECT_EQ(record->archiveSize, archive.size());
    // dlBinSize is the size of dl.bin after unpacking, not of the uploaded archive.
    EXPECT_EQ(record->dlBinSize, 8388608u);
    EXPECT_EQ(record->insertedRuns, (std::vector<int>{3, 10, 85}));

    const json state = json::parse(std::ifstream(tmp.path() / "state.json"));
    EXPECT_EQ(state.at("uploads"), 1);
    EXPECT_EQ(state.at("lastUpload").at("inserted"), 3);
    EXPECT_EQ(state.at("lastUpload").at("dlBinSize"), 8388608);

    // The same runs again are found but not inserted twice; a newly marked run is.
    auto again = upload(cookie, zipAsDlBinGz(tmp.path(), makeDlBin(5, 6, {}, {3, 10, 85, 40})));
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200);
    EXPECT_EQ(json::parse(again->body).at("found"), 4);
    EXPECT_EQ(sim.lastUpload()->insertedRuns, std::vector<int>{40});
    EXPECT_EQ(sim.uploadCount(), 2);
}

TEST_F(WebSimTest, UploadIsRefusedWithoutAValidSessionOrAProperArchive) {
    // The second sequence is the unwritten value, so page A with run 2 is the index in use.
    const std::string good = zipAsDlBinGz(tmp.path(), makeDlBin(1, 0xFFFFFFFF, {2}, {}));
    auto v = validate();
    ASSERT_TRUE(v);
    const std::string cookie = lastCookie(v);
    struct Case { const char* name; std::string cookie; std::string archive; std::string key; int status; };
    const std::vector<Case> cases = {
        {"no cookie", "", good, "files[]", 403},
        {"made-up session", "STRIDOSID=0123456789abcdef", good, "files[]", 403},
        {"session under another name", "OTHER=" + cookie.substr(10), good, "files[]", 403},
        {"wrong part name", cookie, good, "file", 400},
        {"not a zip", cookie, "plain bytes", "files[]", 400},
        {"dl.bin one byte short", cookie, zipAsDlBinGz(tmp.path(), makeDlBin(1, 2, {}, {1}, 8388607)), "files[]", 400},
    };
    for (const auto& c : cases) {
        auto res = upload(c.cookie, c.archive, c.key);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name;
        // Refused uploads still leave a record, with no inserted runs.
        EXPECT_TRUE(sim.lastUpload()->insertedRuns.empty()) << c.name;
    }
    // The last case was refused, yet its record keeps the dl.bin size it measured, one byte short.
    EXPECT_EQ(sim.lastUpload()->dlBinSize, 8388607u);
    auto wrongPassword = validate("nope");
    ASSERT_TRUE(wrongPassword);
    EXPECT_EQ(wrongPassword->status, 403);
    // A refused validate must not hand out a session cookie.
    EXPECT_FALSE(wrongPassword->has_header("Set-Cookie"));
}

TEST_F(WebSimTest, ValidateCookieModes) {
    // CookieMode decides how many Set-Cookie headers validate sends: none, or three of which only
    // the last opens a session.
    sim.setValidateCookies(WebServiceSimulator::CookieMode::None);
    auto none = validate();
    ASSERT_TRUE(none);
    EXPECT_EQ(none->status, 200);
    EXPECT_FALSE(none->has_header("Set-Cookie"));

    sim.setValidateCookies(WebServiceSimulator::CookieMode::Several);
    auto several = validate();
    ASSERT_TRUE(several);
    ASSERT_EQ(several->get_header_value_count("Set-Cookie"), 3u);
    // Only the last one opens a session: a client that sent an earlier one would be refused.
    const std::string first = several->get_header_value("Set-Cookie", 0);
    auto withFirst = upload(first.substr(0, first.find(';')), zipAsDlBinGz(tmp.path(), makeDlBin(1, 2, {}, {4})));
    ASSERT_TRUE(withFirst);
    EXPECT_EQ(withFirst->status, 403);
    auto withLast = upload(lastCookie(several), zipAsDlBinGz(tmp.path(), makeDlBin(1, 2, {}, {4})));
    ASSERT_TRUE(withLast);
    EXPECT_EQ(withLast->status, 200);
}

TEST_F(WebSimTest, VersionChecksFollowTheConfiguredVersions) {
    // Each device kind has its own offered version, read by its own check path.
    sim.setFirmwareVersion(WebServiceSimulator::kKindKB42, "2.1.0");
    sim.setFirmwareVersion(WebServiceSimulator::kKindKA31, "1.4");
    sim.setToolVersion("1.10.0");
    struct Case { const char* path; const char* fwVer; bool upgrade; const char* newVersion; };
    for (const Case& c : {Case{"/app/checkFwVersion", "2.0.9", true, "2.1.0"},
                          Case{"/app/checkFwVersion", "2.1.0", false, "2.1.0"},
                          Case{"/vendor/CheckHalvexFwVersion", "1.3", true, "1.4"},
                          Case{"/vendor/CheckHalvexFwVersion", "1.5", false, "1.4"}}) {
        auto res = client->Get(std::string(c.path) + "?gid=" + gid + "&timeZone=8&apVer=1.0.0&fwVer=" + c.fwVer +
                               "&bootVer=B1&lang=en_US");
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        const json a = json::parse(res->body);
        EXPECT_EQ(a.at("newVersion"), c.newVersion) << c.path << " " << c.fwVer;
        EXPECT_EQ(a.at("upgrade"), c.upgrade) << c.path << " " << c.fwVer;
        EXPECT_EQ(a.contains("url"), c.upgrade) << c.path << " " << c.fwVer;
        EXPECT_TRUE(a.at("changeLog").is_string());
    }
    auto older = client->Get("/app/checkPcClientVersion?version=1.9.0&lang=ja_JP");
    ASSERT_TRUE(older);
    const json o = json::parse(older->body);
    // number is the offered tool version, and zipUrl points at the simulator's own tool download.
    EXPECT_EQ(o.at("number"), "1.10.0");
    EXPECT_TRUE(o.at("url").is_string());
    EXPECT_EQ(o.at("zipUrl"), sim.baseUrl() + "/download/update-tool.zip");
    auto same = client->Get("/app/checkPcClientVersion?version=1.10.0&lang=ja_JP");
    ASSERT_TRUE(same);
    // Asking with the offered version gets no url, meaning nothing to update.
    EXPECT_FALSE(json::parse(same->body).contains("url"));
}

TEST_F(WebSimTest, FirmwareDownloadHasAWellFormedImageTable) {
    // The one-argument form sets the version that the Halvex check below reports and serves.
    sim.setFirmwareVersion("3.2.1");
    auto check = client->Get("/vendor/CheckHalvexFwVersion?gid=" + gid + "&timeZone=0&apVer=1&fwVer=1.0&bootVer=1&lang=en_US");
    ASSERT_TRUE(check);
    const std::string url = json::parse(check->body).at("url");
    auto res = client->Get(url.substr(sim.baseUrl().size()));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string& fw = res->body;
    // The download comes from the check's url and must be the KA31 file, not the KB42 one.
    EXPECT_EQ(fw, sim.firmwareFile(WebServiceSimulator::kKindKA31));
    EXPECT_NE(fw, sim.firmwareFile(WebServiceSimulator::kKindKB42));
    ASSERT_GE(fw.size(), FirmwareFileBuilder::kTableSize);
    // The table layout as read here: image count at 0, sizes from 4, offsets from 44. Each image
    // starts with its load address word and has its version text after 16 bytes.
    const std::uint32_t n = le32(fw, 0);
    ASSERT_EQ(n, 2u);
    const std::uint32_t expectedAddress[2] = {FirmwareFileBuilder::kAddressLow, FirmwareFileBuilder::kAddressFlash};
    for (std::uint32_t k = 0; k < n; ++k) {
        const std::uint32_t size = le32(fw, 4 + 4 * k);
        const std::uint32_t offset = le32(fw, 44 + 4 * k);
        // Image 0 spans 16 + size bytes. Later images count their 16-byte header inside size, so
        // they span size bytes in all.
        ASSERT_LE(offset + 16 + (k == 0 ? size : size - 16), fw.size()) << "image " << k << " runs past the file";
        EXPECT_EQ(le32(fw, offset), expectedAddress[k]);
        EXPECT_NE(fw.find("STRIDO-FW 3.2.1", offset + 16), std::string::npos);
    }
    // The address-0x00040000 image is written for its full size, so its last byte lies 16 + size in.
    EXPECT_EQ(le32(fw, 44) + 16 + le32(fw, 4), le32(fw, 48) - 48);
}

TEST_F(WebSimTest, ToolDownloadIsAZipWithTheBundle) {
    sim.setToolVersion("4.5.6");
    auto res = client->Get("/download/update-tool.zip");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // ZipArchive opens a path, so the body is written to disk first.
    std::ofstream(tmp.path() / "update-tool.zip", std::ios::binary) << res->body;
    ZipArchive zip;
    ASSERT_TRUE(zip.unzipOpenFile((tmp.path() / "update-tool.zip").string()));
    ASSERT_TRUE(zip.unzipFileTo((tmp.path() / "out").string(), true));
    std::ifstream version(tmp.path() / "out/StridoRun.app/VERSION");
    std::string text;
    std::getline(version, text);
    EXPECT_EQ(text, "4.5.6");
}

TEST_F(WebSimTest, ScriptedStatusChallengeAndRedirects) {
    // setFault replaces any earlier fault for the path. challenge adds the WWW-Authenticate header
    // to the scripted status.
    WebSimFault challenge;
    challenge.status = 401;
    challenge.challenge = true;
    sim.setFault("/ultima/aaa/login", challenge);
    auto withChallenge = login(kName, kPassword);
    ASSERT_TRUE(withChallenge);
    EXPECT_EQ(withChallenge->status, 401);
    EXPECT_EQ(withChallenge->get_header_value("WWW-Authenticate"), "Basic realm=\"StridoRun\"");

    WebSimFault bare;
    bare.status = 401;
    sim.setFault("/ultima/aaa/login", bare);
    auto withoutChallenge = login(kName, kPassword);
    ASSERT_TRUE(withoutChallenge);
    EXPECT_EQ(withoutChallenge->status, 401);
    EXPECT_FALSE(withoutChallenge->has_header("WWW-Authenticate"));

    // clearFaults removes every scripted fault, so login answers normally again.
    sim.clearFaults();
    auto cleared = login(kName, kPassword);
    ASSERT_TRUE(cleared);
    EXPECT_EQ(cleared->status, 200);

    WebSimFault once;
    once.status = 500;
    once.times = 1;
    // "*" matches every path, and times = 1 spends the fault on the first request, so the second
    // recovers.
    sim.setFault("*", once);
    auto failed = client->Get("/app/checkPcClientVersion?version=1&lang=en_US");
    auto recovered = client->Get("/app/checkPcClientVersion?version=1&lang=en_US");
    ASSERT_TRUE(failed && recovered);
    EXPECT_EQ(failed->status, 500);
    EXPECT_EQ(recovered->status, 200);

    for (int status : {301, 302, 303, 307}) {
        WebSimFault redirect;
        redirect.redirectStatus = status;
        redirect.redirectTo = "/app/checkPcClientVersion?version=0&lang=en_US";
        redirect.times = 1;
        // Each pass replaces the /moved fault. Following is off, so the raw redirect status and
        // Location header can be seen.
        sim.setFault("/moved", redirect);
        client->set_follow_location(false);
        auto raw = client->Get("/moved");
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->status, status);
        EXPECT_EQ(raw->get_header_value("Location"), redirect.redirectTo);
    }

    WebSimFault loop;
    loop.redirectStatus = 302;
    // No target is set and the fault never runs out. With following on, the client keeps
    // requesting /loop until its own limit stops it.
    sim.setFault("/loop", loop);
    client->set_follow_location(true);
    auto looped = client->Get("/loop?x=1");
    EXPECT_FALSE(looped);  // the client gives up after its redirect limit
    EXPECT_GT(sim.requestsTo("/loop").size(), 5u);
}

TEST_F(WebSimTest, GzipAndNotJsonBodies) {
    WebSimFault gzip;
    gzip.encoding = WebSimFault::Encoding::Gzip;
    sim.setFault("/ultima/aaa/login", gzip);
    // Automatic decompression is off so the body arrives exactly as sent, still compressed.
    client->set_decompress(false);
    auto zipped = login(kName, kPassword);
    ASSERT_TRUE(zipped);
    EXPECT_EQ(zipped->get_header_value("Content-Encoding"), "gzip");
    ASSERT_GE(zipped->body.size(), 2u);
    EXPECT_EQ(zipped->body.substr(0, 2), "\x1f\x8b");
    // Once inflated, the body is the normal login answer with the account's gid.
    EXPECT_EQ(json::parse(gunzip(zipped->body)).at("gid"), gid);

    WebSimFault html;
    html.notJson = true;
    sim.setFault("/ultima/aaa/login", html);
    auto page = login(kName, kPassword);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // Parsing without exceptions returns a discarded value instead of throwing on the HTML.
    EXPECT_TRUE(json::parse(page->body, nullptr, false).is_discarded());
}

TEST_F(WebSimTest, TrickleDeliversTheWholeBodyInPieces) {
    WebSimFault trickle;
    // 4000-byte pieces sent 0.02 seconds apart.
    trickle.trickleBytes = 4000;
    trickle.trickleInterval = 0.02;
    sim.setFault("/download/fw.bin", trickle);
    std::string body;
    int pieces = 0;
    auto res = client->Get("/download/fw.bin", [&](const char* data, std::size_t len) {
        body.append(data, len);
        ++pieces;
        return true;
    });
    ASSERT_TRUE(res);
    EXPECT_EQ(body, sim.firmwareFile(WebServiceSimulator::kKindKB42));
    // At least one callback per full 4000 bytes; integer division rounds down.
    EXPECT_GE(pieces, static_cast<int>(body.size() / 4000));
}

TEST_F(WebSimTest, StallSendsNothingAndStopCutsItShort) {
    WebSimFault stall;
    // A 600-second stall against a one-second read timeout must end in a read error.
    stall.stallSeconds = 600;
    sim.setFault("/app/checkPcClientVersion", stall);
    client->set_read_timeout(1, 0);
    auto res = client->Get("/app/checkPcClientVersion?version=1&lang=en_US");
    EXPECT_FALSE(res);
    EXPECT_EQ(res.error(), httplib::Error::Read);

    // Stalled answers being held must neither starve other requests nor keep stop() waiting.
    constexpr std::size_t kStalled = 12;
    std::vector<std::thread> stalled;
    for (std::size_t i = 0; i < kStalled; ++i) {
        // Twelve threads each hold a stalled request with a 600-second timeout, so they return
        // only when stop() ends their answers.
        stalled.emplace_back([&] {
            httplib::Client other(sim.baseUrl());
            other.set_read_timeout(600, 0);
            other.Get("/app/checkPcClientVersion?version=1&lang=en_US");
        });
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits up to 60 seconds for the first stalled request plus all twelve, 13 in all, to be
    // recorded as received.
    while (sim.requestsTo("/app/checkPcClientVersion").size() < kStalled + 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(sim.requestsTo("/app/checkPcClientVersion").size(), kStalled + 1) << "stalled answers starved the server";
    client->set_read_timeout(60, 0);
    // Login is answered while 13 answers stall, showing stalls do not take the server's workers.
    auto meanwhile = login(kName, kPassword);
    ASSERT_TRUE(meanwhile);
    EXPECT_EQ(meanwhile->status, 200);

    const auto before = std::chrono::steady_clock::now();
    sim.stop();
    for (auto& t : stalled) t.join();
    // stop() must finish, and the stalled threads return, well within the 600 seconds the stall
    // would otherwise take.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(300));
    EXPECT_FALSE(sim.isRunning());
}

TEST(WebSimHttps, ServesWithAFreshCertificateThatClientsCanTrust) {
    TempFolder tmp;
    // Certificates are made in the temporary folder, which removes them when the test ends.
    const auto certs = LoopbackCertificates::create(tmp.path().string());
    ASSERT_TRUE(certs) << "openssl could not make the certificates";
    WebServiceSimulator sim;
    const std::string gid = sim.addAccount(kName, kPassword);
    ASSERT_TRUE(sim.startHttps(certs->certFile, certs->keyFile));
    EXPECT_EQ(sim.baseUrl().rfind("https://127.0.0.1:", 0), 0u);

    // Only the new CA file is trusted and verification is on, so a successful login shows the
    // server certificate chains to that CA.
    httplib::SSLClient trusting("127.0.0.1", sim.port());
    trusting.set_ca_cert_path(certs->caFile.c_str());
    trusting.enable_server_certificate_verification(true);
    auto res = trusting.Post("/ultima/aaa/login", json{{"username", kName}, {"password", kPassword}}.dump(), "text/json");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(json::parse(res->body).at("gid"), gid);

    // libcurl trusts the CA through CURL_CA_BUNDLE, as the program's request layer will.
    const std::string url = sim.baseUrl() + "/app/checkPcClientVersion?version=0&lang=en_US";
    // -w prints only the status code, and 000 when no response came, for instance after a failed
    // TLS check.
    const std::string curl = "curl -s -o /dev/null -w '%{http_code}' '" + url + "'";
    const auto run = [](const std::string& cmd) {
        std::string out;
        // popen runs the command through the shell, so a CURL_CA_BUNDLE= prefix sets the variable
        // for that curl run alone.
        FILE* p = popen(cmd.c_str(), "r");
        char buf[64];
        while (std::size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
        pclose(p);
        return out;
    };
    EXPECT_EQ(run("CURL_CA_BUNDLE='" + certs->caFile + "' " + curl), "200");
    // With /dev/null as its bundle, curl trusts no CA, so verification fails and it reports 000.
    EXPECT_EQ(run("CURL_CA_BUNDLE=/dev/null " + curl), "000") << "an untrusted CA must be refused";
}

}  // namespace
}  // namespace strido
