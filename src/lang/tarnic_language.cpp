/*
 * Keeps one process-wide strings table, read from "<resource>/<code>.lproj/Localizable.json", as a
 * shared pointer to an immutable map behind a mutex. setLanguage builds the new table without
 * holding the lock and swaps it in. Lookups copy the pointer under the lock and search it after
 * releasing the lock, so a replaced table stays alive for any reader still using it.
 */
#include "lang/tarnic_language.h"

#include "core/log.h"
#include "core/resource_paths.h"

#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

namespace strido {
namespace {

using StringsTable = std::map<std::string, std::string>;

constexpr const char* kTableFileName = "Localizable.json";
constexpr const char* kFallbackLanguage = "en";

// table stays null until setLanguage finds a language folder.
struct LanguageState {
    std::mutex mutex;
    std::shared_ptr<const StringsTable> table;
};

LanguageState& state() {
    static LanguageState s;
    return s;
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A code names one folder directly under the resource folder, never a path.
bool isPlainCode(const std::string& code) {
    // For example, "en" passes, while "", ".", ".." and "../x" are refused.
    return !code.empty() && code.find('/') == std::string::npos && code != "." && code != "..";
}

// Text entries of a flat JSON object; an unreadable or malformed table loads as an empty one, so every key
// shows as itself.
StringsTable readTable(const std::string& path) {
    StringsTable table;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        Log::line("No strings table at " + path);
        return table;
    }
    std::stringstream content;
    content << in.rdbuf();
    // With exceptions off, malformed text parses to a discarded value that is not an object, so it
    // yields the empty table.
    const auto json = nlohmann::json::parse(content.str(), nullptr, false);
    if (!json.is_object()) {
        Log::line("Strings table " + path + " is not a JSON object");
        return table;
    }
    for (const auto& [key, text] : json.items()) {
        // Numbers, booleans and nested values are skipped, and only string values are kept.
        if (text.is_string()) table.emplace(key, text.get<std::string>());
    }
    return table;
}

// The table of a language folder, or nothing when the folder does not exist.
std::shared_ptr<const StringsTable> loadLanguage(const std::string& code) {
    if (!isPlainCode(code)) return nullptr;
    const std::string folder = resourceDirectory() + "/" + code + ".lproj";
    // A folder without a readable table still gives a non-null empty table, so get returns keys
    // rather than empty text.
    if (!isDirectory(folder)) return nullptr;
    return std::make_shared<const StringsTable>(readTable(folder + "/" + kTableFileName));
}

std::shared_ptr<const StringsTable> currentTable() {
    std::lock_guard lock(state().mutex);
    return state().table;
}

}  // namespace

void TarnicLanguage::setLanguage(const std::string& code) {
    Log::line("preferredLang: " + code);
    // The file is read before the lock is taken, so lookups are not held up while it loads.
    auto table = loadLanguage(code);
    std::lock_guard lock(state().mutex);
    state().table = std::move(table);
}

std::string TarnicLanguage::get(const std::string& key, const std::optional<std::string>& alter) {
    const auto table = currentTable();
    if (!table) return {};
    if (const auto found = table->find(key); found != table->end()) return found->second;
    if (alter && !alter->empty()) return *alter;
    return key;
}

std::string TarnicLanguage::mainString(const std::string& key) {
    auto table = currentTable();
    // The English table is loaded again on each such call and is never stored.
    if (!table) table = loadLanguage(kFallbackLanguage);
    if (!table) return key;
    const auto found = table->find(key);
    return found == table->end() ? key : found->second;
}

}  // namespace strido
