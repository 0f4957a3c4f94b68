// stridorun-websim: the StridoRun web service on 127.0.0.1 for demos and black-box tests.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "tools/websim/loopback_certificates.h"
#include "tools/websim/web_service_simulator.h"

namespace {

// Blocks the calling thread until SIGTERM or SIGINT is pending. This only works because main
// blocks both signals first, so they queue for sigwait instead of killing the process. main
// ignores the returned signal number.
int waitForSignal() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    int sig = 0;
    sigwait(&set, &sig);
    return sig;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"StridoRun web service simulator on 127.0.0.1"};
    int port = 0;
    bool https = false;
    std::string certFile;
    std::string keyFile;
    std::vector<std::string> accounts;
    std::string firmwareVersion = "1.0.0";
    std::string toolVersion = "1.0.0";
    std::string stateFile;
    std::string toolArchive;
    // With port 0 the port the server actually picks reaches the user only through the base URL
    // printed on the first line.
    app.add_option("--port", port, "port to listen on (0: any free port)")->check(CLI::Range(0, 65535));
    auto* httpsFlag = app.add_flag("--https", https,
                                   "serve HTTPS with --cert and --key; without them a fresh CA and certificate are "
                                   "made and the CA's path is printed as the second line");
    app.add_option("--cert", certFile, "server certificate (PEM)")->needs(httpsFlag)->check(CLI::ExistingFile);
    app.add_option("--key", keyFile, "server private key (PEM)")->needs(httpsFlag)->check(CLI::ExistingFile);
    app.add_option("--account", accounts, "NAME:PASSWORD, repeatable");
    app.add_option("--firmware-version", firmwareVersion, "firmware version the checks offer");
    app.add_option("--tool-version", toolVersion, "tool version the check offers");
    app.add_option("--state-file", stateFile, "JSON summary written after each upload");
    app.add_option("--tool-archive", toolArchive, "the tool update to serve (the build's update-tool.zip)")
        ->check(CLI::ExistingFile);
    CLI11_PARSE(app, argc, argv);
    // The needs() checks already tie --cert and --key to --https. This step refuses one without
    // the other, and exits with 2 like the other argument errors.
    if (https && certFile.empty() != keyFile.empty()) {
        std::cerr << "--cert and --key go together\n";
        return 2;
    }

    // Blocked before any server thread exists, so every thread inherits the mask and sigwait gets them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    strido::WebServiceSimulator sim;
    // The entry is split at the first colon, so a password may contain colons: "ann:a:b" gives the
    // name "ann" and the password "a:b". An empty name (":pw") is refused, but an empty password
    // ("ann:") is accepted.
    for (const auto& entry : accounts) {
        const auto colon = entry.find(':');
        if (colon == std::string::npos || colon == 0) {
            std::cerr << "--account wants NAME:PASSWORD\n";
            return 2;
        }
        sim.addAccount(entry.substr(0, colon), entry.substr(colon + 1));
    }
    sim.setFirmwareVersion(firmwareVersion);
    sim.setToolVersion(toolVersion);
    if (!stateFile.empty()) sim.setStateFile(stateFile);
    if (!toolArchive.empty()) sim.setToolArchiveFile(toolArchive);

    std::string certFolder;
    std::string caFile;
    // Only --https without --cert/--key gets here. The folder comes from mkdtemp and is removed
    // again if openssl fails, and otherwise at exit.
    if (https && certFile.empty()) {
        std::string tmpl = (std::filesystem::temp_directory_path() / "stridorun-websim-ca-XXXXXX").string();
        if (mkdtemp(tmpl.data()) == nullptr) {
            std::cerr << "cannot make a folder for the certificates\n";
            return 1;
        }
        certFolder = tmpl;
        const auto certs = strido::LoopbackCertificates::create(certFolder);
        if (!certs) {
            std::cerr << "openssl could not make the certificates\n";
            std::filesystem::remove_all(certFolder);
            return 1;
        }
        certFile = certs->certFile;
        keyFile = certs->keyFile;
        caFile = certs->caFile;
    }

    // Stdout is the interface for callers. Line one is the base URL and line two is "ca=<path>",
    // but only for generated certificates. std::endl flushes both lines so a reading process sees
    // them while the server waits.
    const bool started = https ? sim.startHttps(certFile, keyFile, port) : sim.start(port);
    if (started) {
        std::cout << sim.baseUrl() << std::endl;
        if (!caFile.empty()) std::cout << "ca=" << caFile << std::endl;
        waitForSignal();
        sim.stop();
    } else {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
    }
    // This cleanup also runs when listening failed, so generated certificates never outlive the
    // process.
    if (!certFolder.empty()) std::filesystem::remove_all(certFolder);
    // Exit codes are 0 after a signal-driven shutdown, 1 when certificates or listening failed,
    // and 2 for bad arguments. CLI11_PARSE returns its own code earlier.
    return started ? 0 : 1;
}
