// SHA-256 (FIPS 180-4) over memory, one-shot or incremental. Pure functions of their input:
// any thread may call them. On x86-64 CPUs with the SHA extensions the block function uses
// them (chosen once at run time); every other CPU runs the portable code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace nyra::core {

using Sha256Digest = std::array<uint8_t, 32>;

// Running state for data that arrives in pieces (files read in chunks). Update any number of
// times, then Finish once; the object must not be reused after Finish.
class Sha256 {
public:
    Sha256();
    void Update(const void* data, size_t size);
    Sha256Digest Finish();

private:
    uint32_t m_State[8];
    uint64_t m_BitCount = 0;
    uint8_t m_Block[64];
    uint32_t m_Buffered = 0;
};

// The digest of `size` bytes at `data`; a size of 0 gives the empty-message digest.
Sha256Digest HashSha256(const void* data, size_t size);

// The digest as exactly 64 lower-case hex characters, no separators.
std::string DigestToHex(const Sha256Digest& digest);

namespace detail {
// Test and benchmark seam: false forces the portable block function even where the CPU has
// SHA extensions. Set it only while no other thread hashes.
extern bool g_Sha256UseCpuExtensions;
// True when this CPU has the SHA extensions (and the build can use them).
bool Sha256CpuExtensionsAvailable();
}

} // namespace nyra::core
