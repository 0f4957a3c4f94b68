/*
 * Makes a throwaway certificate authority and a server certificate for localhost by running
 * openssl three times: a self-signed CA, a key and signing request for CN=localhost, then the
 * request signed by that CA with an extension file. The files land in the given folder, and create
 * returns their paths, or nullopt if any step fails.
 */
#include "tools/websim/loopback_certificates.h"

#include <spawn.h>
#include <sys/wait.h>

#include <fcntl.h>

#include <fstream>
#include <vector>

extern char** environ;

namespace strido {
namespace {

// Runs a command without a shell, its output discarded, and tells whether it exited with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Output and errors go to /dev/null, so openssl's progress text stays out of the caller's
    // console.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The spawnp form looks the program up on PATH, and the child gets this process's environment.
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    // Waits for the child, so each step's files exist before the next step reads them.
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

std::optional<LoopbackCertificates> LoopbackCertificates::create(const std::string& folder) {
    LoopbackCertificates c{folder + "/ca.pem", folder + "/server.pem", folder + "/server.key"};
    const std::string caKey = folder + "/ca.key";
    const std::string csr = folder + "/server.csr";
    const std::string ext = folder + "/server.ext";
    std::ofstream(ext) << "subjectAltName=DNS:localhost,IP:127.0.0.1\n"
                          "basicConstraints=CA:FALSE\n"
                          "keyUsage=critical,digitalSignature,keyEncipherment\n"
                          "extendedKeyUsage=serverAuth\n";
    // The three steps run in order and stop at the first failure; -nodes leaves the keys
    // unencrypted, so a server can load them without a passphrase.
    const bool ok =
        run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", caKey, "-out", c.caFile, "-days", "2", "-subj", "/CN=StridoRun loopback CA",
             "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"}) &&
        run({"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             c.keyFile, "-out", csr, "-subj", "/CN=localhost"}) &&
        run({"openssl", "x509", "-req", "-in", csr, "-CA", c.caFile, "-CAkey", caKey, "-CAcreateserial", "-out",
             c.certFile, "-days", "2", "-extfile", ext});
    if (!ok) return std::nullopt;
    return c;
}

}  // namespace strido
