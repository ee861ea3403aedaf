// Helpers of the online tests: a store root in a temporary folder, a fixed store clock, and
// whole-file reads for byte-exact document checks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "online/private/local/LocalStore.h"
#include "support/TestSupport.h"

namespace nyra::test {

// The store's clock reads `seconds` while this lives.
class FixedStoreClock {
public:
    explicit FixedStoreClock(uint64_t seconds) { Set(seconds); }
    ~FixedStoreClock() { online::local::detail::g_FixedNowSeconds = 0; }
    FixedStoreClock(const FixedStoreClock&) = delete;
    FixedStoreClock& operator=(const FixedStoreClock&) = delete;
    void Set(uint64_t seconds) { online::local::detail::g_FixedNowSeconds = seconds; }
};

// The file's bytes, or "<missing>".
inline std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "<missing>";
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

inline bool PathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

// Makes every atomic write fail at `step` while this lives.
class FailAtomicWrites {
public:
    explicit FailAtomicWrites(const char* step);
    ~FailAtomicWrites();
};

} // namespace nyra::test
