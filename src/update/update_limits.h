#pragma once

#include <cstdint>

namespace strido::update_limits {

// An update archive today holds about 220 entries and 4 MiB unpacked (2.3 MiB packed); a sanitizer
// build's, which the tests install, about 65 MiB. These bounds are well above both, so a real update
// never meets them, while a small archive that unpacks into gigabytes or a million files is refused
// before anything is copied.
// The program applies them while unpacking and the install helper again while it copies.
inline constexpr std::uint64_t kMaxEntries = 2500;
inline constexpr std::uint64_t kMaxTotalBytes = 128ull * 1024 * 1024;
// The manifest: one line of at most a few hundred bytes for each entry.
inline constexpr std::uint64_t kMaxManifestBytes = 1024 * 1024;

}  // namespace strido::update_limits
