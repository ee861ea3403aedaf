// SHA-256 (FIPS 180-4) over memory, one-shot or incremental. Pure functions of their input:
// any thread may call them. On x86-64 the block function is chosen once at run time: the SHA
// extensions where the CPU has them, else BMI2 rotates, else plain portable code.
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
// The block functions, slowest first: plain C, the same C compiled for BMI2, the SHA extensions.
enum class Sha256Path : uint8_t { Generic = 0, Bmi2 = 1, ShaExtensions = 2 };
// Test and benchmark seam: the fastest path the hash may take (it takes the fastest one the
// CPU has up to this). Set it only while no other thread hashes.
extern Sha256Path g_Sha256MaxPath;
// True when this CPU (and build) can run the path.
bool Sha256PathAvailable(Sha256Path path);
}

} // namespace nyra::core
