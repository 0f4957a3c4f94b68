/*
 * Records each variable's value before its first change and restores them all in the destructor.
 * Both set and unset go through remember, which keeps only the first value seen, so repeated
 * changes still restore the original.
 */
#include "scoped_env.h"

#include <cstdlib>

namespace strido::test {

ScopedEnv::~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value) {
            ::setenv(name.c_str(), value->c_str(), 1);
        } else {
            ::unsetenv(name.c_str());
        }
    }
}

void ScopedEnv::remember(const std::string& name) {
    if (saved_.count(name) != 0) return;
    const char* old = std::getenv(name.c_str());
    // A variable that was absent is held as nullopt and is unset again on restore, not set to an
    // empty value.
    saved_[name] = old == nullptr ? std::nullopt : std::optional<std::string>(old);
}

void ScopedEnv::set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
}

}  // namespace strido::test
