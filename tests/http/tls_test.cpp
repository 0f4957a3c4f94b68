/*
 * Checks how HTTPRequest treats TLS and plain http. Certificates signed by a throwaway authority
 * are refused until CURL_CA_BUNDLE or SSL_CERT_FILE names that authority, and a handshake that
 * fails while the server's clock is far off is reported as a wrong clock. Redirects and addresses
 * are refused when they would send plain http beyond this machine or credentials to another host.
 * The fixture makes the certificates once per suite with the openssl command, runs an httplib
 * server over them for each test, and clears the two trust variables for each test, restoring them
 * afterwards.
 */
#include "http/http_request.h"
#include "http/http_url.h"
#include "http_test_support.h"
#include "loopback_server.h"
#include "raw_http_server.h"
#include "scoped_env.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>

namespace strido::test {
namespace {

// A certificate authority and a server certificate for 127.0.0.1 it signed, made with the openssl
// command for this test run.
class TLSTest : public ::testing::Test {
protected:
    // Runs once per suite; made_ records whether all three openssl steps succeeded, and each
    // test's SetUp fails when they did not.
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        const auto in = [](const std::string& name) { return folder_->file(name); };
        writeText(in("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
        const std::string quiet = " >/dev/null 2>&1";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const auto run = [&](const std::string& command) { return std::system((command + quiet).c_str()) == 0; };
        // The && chain stops at the first failing command: a self-signed authority, then a key and
        // signing request for the server, then the server certificate signed by the authority with
        // the extensions.
        made_ = run("openssl req -x509" + ec + " -keyout " + in("ca.key") + " -out " + in("ca.pem") +
                    " -days 2 -subj '/CN=StridoRun Test Authority'") &&
                run("openssl req" + ec + " -keyout " + in("server.key") + " -out " + in("server.csr") +
                    " -subj '/CN=127.0.0.1'") &&
                run("openssl x509 -req -in " + in("server.csr") + " -CA " + in("ca.pem") + " -CAkey " + in("ca.key") +
                    " -CAcreateserial -out " + in("server.pem") + " -days 2 -extfile " + in("server.ext"));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    // Each test starts with neither trust variable set, so only a test that sets one trusts the
    // test authority.
    TLSTest() {
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
    // CURL_CA_BUNDLE is unset first because a test may set it and leave it; the saved values then
    // come back.
    ~TLSTest() override {
        ::unsetenv("CURL_CA_BUNDLE");
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }

    void SetUp() override {
        ASSERT_TRUE(made_) << "openssl could not make the test certificates";
        server_ = std::make_unique<LoopbackServer>(folder_->file("server.pem"), folder_->file("server.key"));
        server_->server().Post("/api/account/validate", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure", "text/plain");
        });
        server_->server().Get("/api/account/validate", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("secure", "text/plain");
        });
        // /moved/<status>?to=<url> answers with that redirect status towards the URL.
        server_->server().Post(R"(/moved/(\d+))", [](const httplib::Request& request, httplib::Response& response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("Location", request.get_param_value("to"));
        });
        // What time the server says it is, as far off this machine's clock as a test sets.
        server_->server().Get("/", [this](const httplib::Request&, httplib::Response& response) {
            // A positive offset puts the server ahead of this machine, e.g. 86400 makes its Date
            // one day later.
            const std::time_t at = std::time(nullptr) + serverClockOffset_.load();
            std::tm parts{};
            ::gmtime_r(&at, &parts);
            char date[64];
            // The HTTP date format, in GMT.
            std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &parts);
            response.set_header("Date", date);
        });
        server_->start();
    }

    std::shared_ptr<HTTPRequest> fetch() {
        auto request = HTTPRequest::requestWithURL(server_->url("/api/account/validate"));
        request->startSynchronous();
        return request;
    }

    static inline std::unique_ptr<TempDir> folder_;
    static inline bool made_ = false;
    std::unique_ptr<LoopbackServer> server_;
    // Atomic because the Date handler reads it on the server side while a test changes it between
    // fetches.
    std::atomic<std::time_t> serverClockOffset_{0};
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TLSTest, UntrustedCertificateIsRefused) {
    const auto request = fetch();
    ASSERT_TRUE(request->error());
    // An untrusted authority is a connection failure, code 1, and no status is seen because no
    // HTTP answer was read.
    EXPECT_EQ(request->error()->code, 1);
    EXPECT_EQ(request->error()->localizedDescription(),
              "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/self-signed "
              "certificate, clock set to wrong date)");
    EXPECT_EQ(request->responseStatusCode(), 0);
}

// A clock days off makes every certificate look expired or not yet valid; the server's Date, read after
// the failed handshake, tells that apart from a certificate that is simply not trusted.
TEST_F(TLSTest, AHandshakeFailedByAWrongClockSaysSo) {
    const struct {
        const char* name;
        std::time_t serverAhead;
        int code;
        const char* says;
    } rows[] = {
        {"clock right", 0, ConnectionFailureErrorType, "SSL problem"},
        {"within the tolerance", 4 * 60, ConnectionFailureErrorType, "SSL problem"},
        {"a day behind", 86400, ClockWrongErrorType, "this computer's clock is 1 day behind the server's"},
        {"three hours ahead", -3 * 3600, ClockWrongErrorType, "this computer's clock is 3 hours ahead of the server's"},
    };
    // At four minutes off only the generic SSL message appears; a day or three hours off gives
    // ClockWrongErrorType with the direction in words, and a negative offset means this machine is
    // ahead.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // Set before the fetch, so the Date that the "/" handler gives next carries this row's
        // offset.
        serverClockOffset_ = row.serverAhead;
        const auto request = fetch();
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->code, row.code);
        EXPECT_NE(request->error()->localizedDescription().find(row.says), std::string::npos)
            << request->error()->localizedDescription();
    }
}

TEST_F(TLSTest, CertificateFromATrustedAuthorityIsAccepted) {
    // Either variable alone is enough to trust the test authority; each is unset right after its
    // fetch, so the next pass tests the other one on its own.
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        ::setenv(variable, folder_->file("ca.pem").c_str(), 1);
        const auto request = fetch();
        ::unsetenv(variable);
        ASSERT_FALSE(request->error()) << variable << ": " << request->error()->localizedDescription();
        EXPECT_EQ(request->responseStatusCode(), 200);
        EXPECT_EQ(request->responseString(), "secure");
    }
}

TEST_F(TLSTest, RedirectsNeverTakeCredentialsOutOfTheEncryptedConnectionOrToAnotherHost) {
    ::setenv("CURL_CA_BUNDLE", folder_->file("ca.pem").c_str(), 1);
    RawHTTPServer plain([](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "", "in the clear"); });
    const std::string secureHere = server_->url("/api/account/validate");
    // The same server and port under the name localhost, which counts as a different host from
    // 127.0.0.1.
    const std::string secureElsewhere = "https://localhost:" + secureHere.substr(secureHere.rfind(':') + 1);
    const struct {
        const char* name;
        int status;
        std::string target;
        bool credentials;
        int refusedWith;  // 0: followed
    } rows[] = {
        {"307 with the password to plain HTTP", 307, plain.url("/api/account/validate"), true, PlainHTTPRefusedErrorType},
        {"302 to plain HTTP, even without credentials", 302, plain.url("/api/account/validate"), false,
         PlainHTTPRefusedErrorType},
        {"302 to plain HTTP beyond this machine", 302, "http://run.stridorun.example/fw.bin", false,
         PlainHTTPRefusedErrorType},
        {"307 with the password to another host", 307, secureElsewhere, true, UnableToCreateRequestErrorType},
        {"307 with the password to the same host", 307, secureHere, true, 0},
        {"307 without credentials to another host", 307, secureElsewhere, false, 0},
    };
    // Plain http targets are refused with or without credentials, even on loopback; a credentialed
    // 307 to another host is refused with UnableToCreateRequestErrorType, while the same host, or
    // no credentials, may be followed.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = HTTPRequest::requestWithURL(server_->url("/moved/" + std::to_string(row.status)) +
                                                   "?to=" + row.target);
        request->setRequestMethod("POST");
        request->appendPostData(std::string_view("{\"password\":\"secret\"}"));
        // Decides whether the POST counts as carrying credentials, which is what separates the
        // rows that go to another host.
        request->setCarriesCredentials(row.credentials);
        request->startSynchronous();
        if (row.refusedWith == 0) {
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(request->responseString(), "secure");
        } else {
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->code, row.refusedWith);
            EXPECT_NE(request->error()->localizedDescription().find("Refused a redirect"), std::string::npos)
                << request->error()->localizedDescription();
        }
    }
    // The plain server must see nothing, so every refused redirect was refused before connecting.
    EXPECT_TRUE(plain.requests().empty()) << "a request went out in the clear";
}

TEST(PlainHTTPTest, OnlyThisMachineCountsAsLoopback) {
    const struct {
        const char* host;
        bool loopback;
    } rows[] = {
        {"127.0.0.1", true},         {"127.255.3.9", true},        {"[::1]", true},
        {"localhost", true},         {"128.0.0.1", false},         {"10.127.0.1", false},
        {"0.0.0.0", false},          {"127.1", false},             {"[::2]", false},
        {"[::ffff:127.0.0.1]", false}, {"localhost.example", false}, {"127.0.0.1.example", false},
        {"run.stridorun.example", false}, {"", false},
    };
    // Only dotted 127 addresses written in full, [::1] and the exact name localhost pass; short
    // forms, mapped IPv6, names that merely start or end with loopback text, and the empty host do
    // not.
    for (const auto& row : rows) EXPECT_EQ(HTTPURL::isLoopbackHost(row.host), row.loopback) << row.host;
}

// Plain http leaves this machine neither from the address given nor through a redirect; the
// environment's proxy stands in for the network and would see anything that went out.
TEST(PlainHTTPTest, PlainHttpBeyondThisMachineIsRefusedBeforeAnythingIsSent) {
    // Stands in for the whole network: http_proxy points at it, so any plain request that left
    // this machine would land here.
    RawHTTPServer network([](const std::string&) { return answerWithLength("HTTP/1.1 200 OK", "", "leaked"); });
    RawHTTPServer local([](const std::string& request) {
        if (request.rfind("GET /away", 0) == 0) {
            // Redirects from loopback to a plain http host on the network, which the client must
            // refuse rather than follow.
            return std::string("HTTP/1.1 302 Found\r\nLocation: http://fw.stridorun.example/fw.bin\r\nContent-Length: 0\r\n\r\n");
        }
        return answerWithLength("HTTP/1.1 200 OK", "", "here");
    });
    ScopedEnv env("http_proxy", network.url(""));
    const struct {
        const char* name;
        std::string url;
        int code;  // 0: answered
    } rows[] = {
        {"a server on the network", "http://run.stridorun.example/app/checkPcClientVersion", PlainHTTPRefusedErrorType},
        {"an address on the network", "http://192.0.2.7/fw.bin", PlainHTTPRefusedErrorType},
        {"upper-case scheme", "HTTP://run.stridorun.example/", PlainHTTPRefusedErrorType},
        {"a redirect from this machine to the network", local.url("/away"), PlainHTTPRefusedErrorType},
        {"this machine by address", local.url("/here"), 0},
        {"this machine by name", "http://localhost:" + local.url("").substr(local.url("").rfind(':') + 1) + "/here", 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDelegate delegate;
        auto request = HTTPRequest::requestWithURL(row.url);
        request->setDelegate(&delegate);
        request->startSynchronous();
        if (row.code == 0) {
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(request->responseString(), "here");
            continue;
        }
        EXPECT_EQ(delegate.failed, 1);
        ASSERT_TRUE(request->error());
        EXPECT_EQ(request->error()->code, row.code);
        const auto text = request->error()->localizedDescription();
        // Every refusal gives the same explanation, whether it comes from the starting URL or from
        // a redirect.
        EXPECT_NE(text.find("plain http would cross the network unencrypted"), std::string::npos) << text;
        // The message names the server, never the path or query that follow it.
        EXPECT_EQ(text.find("/fw.bin"), std::string::npos) << text;
        EXPECT_EQ(text.find("checkPcClientVersion"), std::string::npos) << text;
    }
    // gtest builds the streamed message only when the assertion fails, so [0] is read only when at
    // least one request leaked and can be printed.
    EXPECT_TRUE(network.requests().empty()) << network.requests()[0];
}

}  // namespace
}  // namespace strido::test
