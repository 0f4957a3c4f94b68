// stridorun-update-sign: the build's update signing.
//   stridorun-update-sign keygen KEY                    a new Ed25519 key in KEY (PEM, mode 0600)
//   stridorun-update-sign public-header KEY HEADER      the C++ header that builds KEY's public half in
//   stridorun-update-sign sign KEY APP_FOLDER VERSION   the signed manifest beside APP_FOLDER
#include "manifest_builder.h"
#include "update/update_manifest.h"
#include "update/update_signature.h"
#include "update_signer.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

// Prints the message with the tool's name before it on stderr and returns 1, so each command can
// return it directly as the exit status.
int fail(const std::string& what) {
    std::fprintf(stderr, "stridorun-update-sign: %s\n", what.c_str());
    return 1;
}

int keygen(const std::string& path) {
    return strido::UpdateSigner::generateKey(path) ? 0 : fail("cannot make a new key in " + path);
}

int publicHeader(const std::string& keyPath, const std::string& headerPath) {
    const auto signer = strido::UpdateSigner::load(keyPath);
    if (!signer) return fail("no Ed25519 private key in " + keyPath);
    std::string bytes;
    for (const auto byte : signer->publicKey()) {
        char hex[8];
        // Each key byte becomes text such as "0xa7,"; that is five characters plus the terminator,
        // so it fits in hex. The trailing comma after the last byte is allowed in a C++ array
        // initializer.
        std::snprintf(hex, sizeof hex, "0x%02x,", byte);
        bytes += hex;
    }
    // Truncating replaces any header left from an earlier run.
    std::ofstream out(headerPath, std::ios::trunc);
    out << "#pragma once\n// Made by stridorun-update-sign from the build's update signing key: its public half.\n"
        << "namespace strido {\ninline constexpr bool kUpdateKeyBuiltIn = true;\n"
        << "inline constexpr unsigned char kUpdatePublicKey[32] = {" << bytes << "};\n}\n";
    // flush() returns the stream, which tests false if opening or any write failed, so a header
    // that could not be written exits with 1.
    return out.flush() ? 0 : fail("cannot write " + headerPath);
}

int sign(const std::string& keyPath, const std::string& appFolder, const std::string& version) {
    const auto signer = strido::UpdateSigner::load(keyPath);
    if (!signer) return fail("no Ed25519 private key in " + keyPath);
    std::string problem;
    const auto manifest =
        strido::manifestOfFolder(appFolder, version, strido::update_signature::keyId(signer->publicKey()), problem);
    if (!manifest) return fail(problem);
    const std::string text = manifest->text();
    // The manifest is parsed back before signing, so a manifest that the update side would reject
    // is never signed.
    if (!strido::UpdateManifest::parse(text)) return fail("the manifest of " + appFolder + " goes beyond the update limits");
    // The signature covers exactly this text, and the same string is then written beside it.
    const std::string signature = signer->sign(text);
    if (signature.empty()) return fail("signing failed");
    return strido::writeSignedManifest(appFolder, text, signature) ? 0 : fail("cannot write the manifest");
}

}  // namespace

int main(int argc, char** argv) {
    // With no command, command is empty and nothing below matches.
    const std::string command = argc > 1 ? argv[1] : "";
    // The argument counts must match exactly, so extra or missing arguments fall through to the
    // usage message.
    if (command == "keygen" && argc == 3) return keygen(argv[2]);
    if (command == "public-header" && argc == 4) return publicHeader(argv[2], argv[3]);
    if (command == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "Usage: stridorun-update-sign keygen KEY | public-header KEY HEADER | "
                         "sign KEY APP_FOLDER VERSION\n");
    // Exit status 2 marks wrong usage, set apart from 1, which means a command failed.
    return 2;
}
