#include "core/Sha256.h"

#include <cstring>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NYRA_SHA256_X86 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nyra::core {

namespace detail {
Sha256Path g_Sha256MaxPath = Sha256Path::ShaExtensions;
}

namespace {

alignas(16) constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitial[8] = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
};

inline uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

inline uint32_t LoadBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

inline uint32_t Sigma0(uint32_t a) { return Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22); }
inline uint32_t Sigma1(uint32_t e) { return Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25); }
inline uint32_t Ch(uint32_t e, uint32_t f, uint32_t g) { return g ^ (e & (f ^ g)); }

// One round without moving the eight working variables: the callers rotate the names instead,
// so eight rounds in a row bring every variable back to its own register. Maj(a, b, c) is
// b ^ ((a ^ b) & (b ^ c)), and this round's a ^ b is the next round's b ^ c, so each round
// hands it on (`abOut` becomes the next `bcIn`).
#define NYRA_SHA256_ROUND(a, b, c, d, e, f, g, h, i, bcIn, abOut) \
    do {                                                          \
        const uint32_t t1 = h + Sigma1(e) + Ch(e, f, g) + wk[i];  \
        d += t1;                                                  \
        abOut = a ^ b;                                            \
        h = t1 + Sigma0(a) + (b ^ (abOut & bcIn));                \
    } while (0)

inline __attribute__((always_inline)) void CompressRounds(uint32_t state[8], const uint8_t* data, size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        // The schedule is expanded first with the round constants already added: it has no
        // dependency on the rounds, so it overlaps with them in the CPU.
        uint32_t w[64];
        uint32_t wk[64];
        for (int i = 0; i < 16; ++i) {
            w[i] = LoadBE32(data + 4 * i);
            wk[i] = w[i] + kRound[i];
        }
        for (int i = 16; i < 64; ++i) {
            const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
            wk[i] = w[i] + kRound[i];
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        uint32_t x = b ^ c, y = 0;
        for (int i = 0; i < 64; i += 8) {
            NYRA_SHA256_ROUND(a, b, c, d, e, f, g, h, i + 0, x, y);
            NYRA_SHA256_ROUND(h, a, b, c, d, e, f, g, i + 1, y, x);
            NYRA_SHA256_ROUND(g, h, a, b, c, d, e, f, i + 2, x, y);
            NYRA_SHA256_ROUND(f, g, h, a, b, c, d, e, i + 3, y, x);
            NYRA_SHA256_ROUND(e, f, g, h, a, b, c, d, i + 4, x, y);
            NYRA_SHA256_ROUND(d, e, f, g, h, a, b, c, i + 5, y, x);
            NYRA_SHA256_ROUND(c, d, e, f, g, h, a, b, i + 6, x, y);
            NYRA_SHA256_ROUND(b, c, d, e, f, g, h, a, i + 7, y, x);
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#undef NYRA_SHA256_ROUND

void CompressPortable(uint32_t state[8], const uint8_t* data, size_t blocks) { CompressRounds(state, data, blocks); }

#if NYRA_SHA256_X86
// The same rounds compiled for BMI2, whose three-operand rotate (rorx) saves the register
// copies that most of the portable code's time goes to.
__attribute__((target("bmi2"))) void CompressBmi2(uint32_t state[8], const uint8_t* data, size_t blocks) {
    CompressRounds(state, data, blocks);
}
#endif

#if NYRA_SHA256_X86
// NOTE: GCC's _mm_alignr_epi8 is an inline function whose immediate (bytes * 8) is not folded
// in unoptimised builds that see it through a precompiled header; its builtin with a literal
// immediate is. Clang's builtin counts bytes, and its intrinsic is a macro anyway.
#if defined(__clang__)
#define NYRA_ALIGNR(a, b, bytes) _mm_alignr_epi8(a, b, bytes)
#else
#define NYRA_ALIGNR(a, b, bytes) ((__m128i)__builtin_ia32_palignr128((__v2di)(a), (__v2di)(b), (bytes) * 8))
#endif

// The SHA extensions keep the state as the two vectors ABEF and CDGH and run two rounds per
// instruction; the schedule of the next four words is built while the current four are used.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressShaNi(uint32_t state[8], const uint8_t* data, size_t blocks) {
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i state1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    tmp = _mm_shuffle_epi32(tmp, 0xB1);
    state1 = _mm_shuffle_epi32(state1, 0x1B);
    __m128i state0 = NYRA_ALIGNR(tmp, state1, 8);
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);

    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abefSave = state0;
        const __m128i cdghSave = state1;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            if (g < 4) {
                m[g] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * g)), byteSwap);
            }
            __m128i msg = _mm_add_epi32(m[g & 3], _mm_load_si128(reinterpret_cast<const __m128i*>(&kRound[4 * g])));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            if (g >= 3 && g <= 14) {
                const __m128i t = NYRA_ALIGNR(m[g & 3], m[(g - 1) & 3], 4);
                m[(g + 1) & 3] = _mm_sha256msg2_epu32(_mm_add_epi32(m[(g + 1) & 3], t), m[g & 3]);
            }
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
            if (g >= 1 && g <= 12) m[(g - 1) & 3] = _mm_sha256msg1_epu32(m[(g - 1) & 3], m[g & 3]);
        }
        state0 = _mm_add_epi32(state0, abefSave);
        state1 = _mm_add_epi32(state1, cdghSave);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);
    state1 = _mm_shuffle_epi32(state1, 0xB1);
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);
    state1 = NYRA_ALIGNR(state1, tmp, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), state1);
}

bool DetectShaNi() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
    const bool ssse3 = (ecx & (1u << 9)) != 0;
    const bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    const bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

bool DetectBmi2() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
    return (ebx & (1u << 8)) != 0;
}
#endif

void Compress(uint32_t state[8], const uint8_t* data, size_t blocks) {
#if NYRA_SHA256_X86
    static const bool hasShaNi = DetectShaNi();
    static const bool hasBmi2 = DetectBmi2();
    const detail::Sha256Path limit = detail::g_Sha256MaxPath;
    if (hasShaNi && limit >= detail::Sha256Path::ShaExtensions) {
        CompressShaNi(state, data, blocks);
        return;
    }
    if (hasBmi2 && limit >= detail::Sha256Path::Bmi2) {
        CompressBmi2(state, data, blocks);
        return;
    }
#endif
    CompressPortable(state, data, blocks);
}

} // namespace

bool detail::Sha256PathAvailable(Sha256Path path) {
    switch (path) {
    case Sha256Path::Generic: return true;
#if NYRA_SHA256_X86
    case Sha256Path::Bmi2: return DetectBmi2();
    case Sha256Path::ShaExtensions: return DetectShaNi();
#else
    default: return false;
#endif
    }
    return false;
}

Sha256::Sha256() { std::memcpy(m_State, kInitial, sizeof(m_State)); }

void Sha256::Update(const void* data, size_t size) {
    if (size == 0) return;
    const auto* p = static_cast<const uint8_t*>(data);
    m_BitCount += static_cast<uint64_t>(size) * 8u;
    if (m_Buffered > 0) {
        const size_t take = size < 64u - m_Buffered ? size : 64u - m_Buffered;
        std::memcpy(m_Block + m_Buffered, p, take);
        m_Buffered += static_cast<uint32_t>(take);
        p += take;
        size -= take;
        if (m_Buffered < 64) return;
        Compress(m_State, m_Block, 1);
        m_Buffered = 0;
    }
    // Whole blocks are compressed straight from the caller's memory, without the copy.
    if (size >= 64) {
        const size_t blocks = size / 64;
        Compress(m_State, p, blocks);
        p += blocks * 64;
        size -= blocks * 64;
    }
    if (size > 0) {
        std::memcpy(m_Block, p, size);
        m_Buffered = static_cast<uint32_t>(size);
    }
}

Sha256Digest Sha256::Finish() {
    const uint64_t bits = m_BitCount;
    m_Block[m_Buffered++] = 0x80;
    if (m_Buffered > 56) {
        std::memset(m_Block + m_Buffered, 0, 64 - m_Buffered);
        Compress(m_State, m_Block, 1);
        m_Buffered = 0;
    }
    std::memset(m_Block + m_Buffered, 0, 56 - m_Buffered);
    for (int i = 0; i < 8; ++i) m_Block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Compress(m_State, m_Block, 1);
    m_Buffered = 0;

    Sha256Digest digest;
    for (int i = 0; i < 8; ++i) {
        digest[4 * i + 0] = static_cast<uint8_t>(m_State[i] >> 24);
        digest[4 * i + 1] = static_cast<uint8_t>(m_State[i] >> 16);
        digest[4 * i + 2] = static_cast<uint8_t>(m_State[i] >> 8);
        digest[4 * i + 3] = static_cast<uint8_t>(m_State[i]);
    }
    return digest;
}

Sha256Digest HashSha256(const void* data, size_t size) {
    Sha256 sha;
    sha.Update(data, size);
    return sha.Finish();
}

std::string DigestToHex(const Sha256Digest& digest) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(64, '0');
    for (size_t i = 0; i < digest.size(); ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

} // namespace nyra::core
