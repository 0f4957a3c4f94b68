#pragma once

// Signed updates for the tests: a small program folder, its manifest signed with the build's own
// update key (the key the programs and the helper have built in) or another one, and a ZIP of it.
#include "manifest_builder.h"
#include "text_files.h"
#include "update/update_manifest.h"
#include "update/update_signature.h"
#include "update_signer.h"

#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "archive/zip_archive.h"

namespace strido::test {

inline UpdateSigner buildKey() {
    auto signer = UpdateSigner::load(STRIDO_UPDATE_KEY_FILE);
    if (!signer) throw std::runtime_error("no update key in " STRIDO_UPDATE_KEY_FILE);
    return std::move(*signer);
}

// A new version's program folder in `root`/StridoRun.app: two programs and a strings table.
inline void makeNewProgram(const std::string& root) {
    const std::string app = root + "/StridoRun.app";
    writeText(app + "/bin/stridorun", "#!/bin/sh\necho new\n");
    writeText(app + "/bin/stridorun-cli", "#!/bin/sh\necho new cli\n");
    writeText(app + "/share/stridorun/en.lproj/Localizable.json", "{\"new\": 1}");
    chmod((app + "/bin/stridorun").c_str(), 0755);
    chmod((app + "/bin/stridorun-cli").c_str(), 0755);
}

// Writes the manifest of `root`/StridoRun.app and its signature beside it; returns the manifest's text.
inline std::string signProgram(const std::string& root, const std::string& version, const UpdateSigner& signer) {
    std::string problem;
    const auto manifest = manifestOfFolder(root + "/StridoRun.app", version,
                                           update_signature::keyId(signer.publicKey()), problem);
    if (!manifest) throw std::runtime_error(problem);
    const std::string text = manifest->text();
    if (!writeSignedManifest(root + "/StridoRun.app", text, signer.sign(text))) throw std::runtime_error("write");
    return text;
}

// Packs every file below `root` (not the folders: unpacking makes them) into a new ZIP.
inline void zipFolder(const std::string& root, const std::string& zipPath) {
    ZipArchive zip;
    if (!zip.createZipFile(zipPath)) throw std::runtime_error("cannot create " + zipPath);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (!entry.is_regular_file()) continue;
        zip.addFileToZip(entry.path().string(), std::filesystem::relative(entry.path(), root).generic_string());
    }
    zip.closeZipFile();
}

}  // namespace strido::test
