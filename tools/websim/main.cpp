// stridorun-websim: the StridoRun web service on 127.0.0.1 for demos and black-box tests.
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <iostream>

#include "tools/websim/web_service_simulator.h"

namespace {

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
    app.add_option("--port", port, "port to listen on (0: any free port)")->check(CLI::Range(0, 65535));
    auto* httpsFlag = app.add_flag("--https", https, "serve HTTPS with --cert and --key");
    app.add_option("--cert", certFile, "server certificate (PEM)")->needs(httpsFlag)->check(CLI::ExistingFile);
    app.add_option("--key", keyFile, "server private key (PEM)")->needs(httpsFlag)->check(CLI::ExistingFile);
    app.add_option("--account", accounts, "NAME:PASSWORD, repeatable");
    app.add_option("--firmware-version", firmwareVersion, "firmware version the checks offer");
    app.add_option("--tool-version", toolVersion, "tool version the check offers");
    app.add_option("--state-file", stateFile, "JSON summary written after each upload");
    CLI11_PARSE(app, argc, argv);
    if (https && (certFile.empty() || keyFile.empty())) {
        std::cerr << "--https needs --cert and --key\n";
        return 2;
    }

    // Blocked before any server thread exists, so every thread inherits the mask and sigwait gets them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    strido::WebServiceSimulator sim;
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

    const bool started = https ? sim.startHttps(certFile, keyFile, port) : sim.start(port);
    if (!started) {
        std::cerr << "cannot listen on 127.0.0.1:" << port << "\n";
        return 1;
    }
    std::cout << sim.baseUrl() << std::endl;
    waitForSignal();
    sim.stop();
    return 0;
}
