#include "http/http_request.h"
#include "http_test_support.h"
#include "loopback_server.h"
#include "raw_http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace strido::test {
namespace {

// A certificate authority and a server certificate for 127.0.0.1 it signed, made with the openssl
// command for this test run.
class TLSTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = std::make_unique<TempDir>();
        const auto in = [](const std::string& name) { return folder_->file(name); };
        writeText(in("server.ext"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
        const std::string quiet = " >/dev/null 2>&1";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        const auto run = [&](const std::string& command) { return std::system((command + quiet).c_str()) == 0; };
        made_ = run("openssl req -x509" + ec + " -keyout " + in("ca.key") + " -out " + in("ca.pem") +
                    " -days 2 -subj '/CN=StridoRun Test Authority'") &&
                run("openssl req" + ec + " -keyout " + in("server.key") + " -out " + in("server.csr") +
                    " -subj '/CN=127.0.0.1'") &&
                run("openssl x509 -req -in " + in("server.csr") + " -CA " + in("ca.pem") + " -CAkey " + in("ca.key") +
                    " -CAcreateserial -out " + in("server.pem") + " -days 2 -extfile " + in("server.ext"));
    }
    static void TearDownTestSuite() { folder_.reset(); }

    TLSTest() {
        for (const char* name : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
            ::unsetenv(name);
        }
    }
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
        server_->start();
    }

    std::shared_ptr<HTTPRequest> fetch(bool validates) {
        auto request = HTTPRequest::requestWithURL(server_->url("/api/account/validate"));
        request->setValidatesSecureCertificate(validates);
        request->startSynchronous();
        return request;
    }

    static inline std::unique_ptr<TempDir> folder_;
    static inline bool made_ = false;
    std::unique_ptr<LoopbackServer> server_;
    std::vector<std::pair<std::string, std::string>> saved_;
};

TEST_F(TLSTest, UntrustedCertificateIsRefusedEvenWhenValidationIsSwitchedOff) {
    for (const bool validates : {true, false}) {
        const auto request = fetch(validates);
        ASSERT_TRUE(request->error()) << validates;
        EXPECT_EQ(request->error()->code, 1);
        EXPECT_EQ(request->error()->localizedDescription(),
                  "A connection failure occurred: SSL problem (Possible causes may include a bad/expired/self-signed "
                  "certificate, clock set to wrong date)");
        EXPECT_EQ(request->responseStatusCode(), 0);
    }
}

TEST_F(TLSTest, CertificateFromATrustedAuthorityIsAccepted) {
    for (const char* variable : {"CURL_CA_BUNDLE", "SSL_CERT_FILE"}) {
        ::setenv(variable, folder_->file("ca.pem").c_str(), 1);
        const auto request = fetch(true);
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
    const std::string secureElsewhere = "https://localhost:" + secureHere.substr(secureHere.rfind(':') + 1);
    const struct {
        const char* name;
        int status;
        std::string target;
        bool credentials;
        bool followed;
    } rows[] = {
        {"307 with the password to plain HTTP", 307, plain.url("/api/account/validate"), true, false},
        {"302 to plain HTTP, even without credentials", 302, plain.url("/api/account/validate"), false, false},
        {"307 with the password to another host", 307, secureElsewhere, true, false},
        {"307 with the password to the same host", 307, secureHere, true, true},
        {"307 without credentials to another host", 307, secureElsewhere, false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto request = HTTPRequest::requestWithURL(server_->url("/moved/" + std::to_string(row.status)) +
                                                   "?to=" + row.target);
        request->setRequestMethod("POST");
        request->appendPostData(std::string_view("{\"password\":\"secret\"}"));
        request->setCarriesCredentials(row.credentials);
        request->startSynchronous();
        if (row.followed) {
            ASSERT_FALSE(request->error()) << request->error()->localizedDescription();
            EXPECT_EQ(request->responseString(), "secure");
        } else {
            ASSERT_TRUE(request->error());
            EXPECT_EQ(request->error()->code, UnableToCreateRequestErrorType);
            EXPECT_NE(request->error()->localizedDescription().find("Refused a redirect"), std::string::npos)
                << request->error()->localizedDescription();
        }
    }
    EXPECT_TRUE(plain.requests().empty()) << "a request went out in the clear";
}

}  // namespace
}  // namespace strido::test
