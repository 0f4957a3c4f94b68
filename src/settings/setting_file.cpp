#include "settings/setting_file.h"

#include "core/folder_file.h"
#include "core/log.h"
#include "core/write_all.h"
#include "settings/binary_plist_cost.h"

#include <plist/plist.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

namespace strido {
namespace {

// Far beyond any real settings file; a bigger file is not ours to load.
constexpr std::size_t kMaxFileSize = 1 << 20;
// Nodes plus string bytes a loaded list may expand to: a few times the largest file.
constexpr std::size_t kMaxExpandedCost = 4 << 20;

struct PlistFree {
    void operator()(plist_t node) const { plist_free(node); }
};
using PlistNode = std::unique_ptr<std::remove_pointer_t<plist_t>, PlistFree>;

struct PlistIterFree {
    void operator()(plist_dict_iter iter) const { std::free(iter); }
};
using PlistIter = std::unique_ptr<std::remove_pointer_t<plist_dict_iter>, PlistIterFree>;

struct XmlFree {
    void operator()(char* xml) const { plist_to_xml_free(xml); }
};

struct CFree {
    void operator()(char* text) const { std::free(text); }
};

// Only a regular file, never through a link and without waiting: a FIFO or a device at the settings
// path would otherwise hang the start or feed it without end.
std::optional<std::string> readSmallFile(const std::string& path) {
    const auto data = FolderFile::readAll(path, kMaxFileSize);
    if (!data) return std::nullopt;
    return std::string(data->begin(), data->end());
}

// A binary list may stand for far more than its size; refuse one whose expansion would cost more than any
// settings file could (see BinaryPlistCost).
bool affordable(const std::string& content) {
    if (!BinaryPlistCost::isBinary(content)) return true;
    if (BinaryPlistCost::expandedCost(content, kMaxExpandedCost)) return true;
    Log::line("Settings file ignored: its binary property list is malformed or expands beyond any settings file");
    return false;
}

std::map<std::string, std::string> stringEntries(plist_t dict) {
    std::map<std::string, std::string> entries;
    plist_dict_iter rawIter = nullptr;
    plist_dict_new_iter(dict, &rawIter);
    PlistIter iter(rawIter);
    for (;;) {
        char* rawKey = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(dict, iter.get(), &rawKey, &value);
        std::unique_ptr<char, CFree> key(rawKey);
        if (!key || value == nullptr) break;
        if (plist_get_node_type(value) != PLIST_STRING) continue;
        std::uint64_t length = 0;
        const char* text = plist_get_string_ptr(value, &length);
        entries.emplace(key.get(), std::string(text, static_cast<std::size_t>(length)));
    }
    return entries;
}

std::optional<std::string> toXml(const std::map<std::string, std::string>& dict) {
    PlistNode root(plist_new_dict());
    for (const auto& [key, value] : dict) plist_dict_set_item(root.get(), key.c_str(), plist_new_string(value.c_str()));
    char* rawXml = nullptr;
    std::uint32_t length = 0;
    plist_to_xml(root.get(), &rawXml, &length);
    std::unique_ptr<char, XmlFree> xml(rawXml);
    if (!xml) return std::nullopt;
    return std::string(xml.get(), length);
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the rename itself durable.
void syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

bool failSave(const std::string& path, const char* step, int errorNumber, std::string* why) {
    const std::string reason = std::string(std::strerror(errorNumber)) + " (" + step + " " + path + ")";
    Log::line("Unable to save settings to " + path + " (" + step + "): " + std::strerror(errorNumber));
    if (why != nullptr) *why = reason;
    return false;
}

}  // namespace

std::optional<std::map<std::string, std::string>> SettingFile::load(const std::string& path) {
    const auto content = readSmallFile(path);
    if (!content || content->empty() || !affordable(*content)) return std::nullopt;
    plist_t rawRoot = nullptr;
    plist_from_memory(content->data(), static_cast<std::uint32_t>(content->size()), &rawRoot);
    PlistNode root(rawRoot);
    if (!root || plist_get_node_type(root.get()) != PLIST_DICT) return std::nullopt;
    return stringEntries(root.get());
}

bool SettingFile::save(const std::string& path, const std::map<std::string, std::string>& dict, std::string* why) {
    const auto xml = toXml(dict);
    if (!xml) return failSave(path, "encode", EINVAL, why);

    std::string temporary = path + ".XXXXXX";
    // mkstemp creates the file with mode 0600, so the sealed password is never readable by others.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return failSave(path, "create", errno, why);
    const bool written = writeAll(fd, xml->data(), xml->size()) && ::fsync(fd) == 0;
    const int writeError = errno;
    if (::close(fd) != 0 || !written) {
        ::unlink(temporary.c_str());
        return failSave(path, "write", written ? errno : writeError, why);
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        const int renameError = errno;
        ::unlink(temporary.c_str());
        return failSave(path, "replace", renameError, why);
    }
    syncFolder(folderOf(path));
    return true;
}

}  // namespace strido
