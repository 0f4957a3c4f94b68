#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace strido {

// The signed list of what an update archive holds. It lies beside "StridoRun.app" in the archive as
// kFileName, with its detached Ed25519 signature as kSignatureName, and reads:
//
//   stridorun-update 1
//   version 1.2.0
//   key <SHA-256 of the signing key's raw public key, hex>
//   folder 0755 bin
//   file 0755 <size> <SHA-256, hex> bin/stridorun
//
// Paths are relative to "StridoRun.app", '/'-separated, last on their line, and every folder on the
// way to a listed entry is listed too. Modes are the ones the install gives: 0755 or 0644 for files,
// 0755 for folders.
struct UpdateManifest {
    static constexpr const char* kFileName = "StridoRun.manifest";
    static constexpr const char* kSignatureName = "StridoRun.manifest.sig";

    struct Entry {
        bool folder = false;
        std::uint32_t mode = 0;
        std::uint64_t size = 0;
        std::string sha256;
    };

    std::string version;
    std::string keyId;
    std::map<std::string, Entry> entries;  // by relative path

    // The manifest's text, byte for byte what the signature covers.
    std::string text() const;
    // Reads a manifest's text; nothing when it is not one, names an unsafe path, lists more than the
    // update limits allow (then `tooLarge` is set) or leaves out a folder on the way to an entry.
    static std::optional<UpdateManifest> parse(const std::string& text, bool* tooLarge = nullptr);
    // A path a manifest may name: relative, no empty, "." or ".." parts, no control characters.
    static bool safePath(const std::string& path);
};

}  // namespace strido
