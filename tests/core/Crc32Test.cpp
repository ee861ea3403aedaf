#include "core/Crc32.h"

#include <cstdint>
#include <random>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/JobSystem.h"

using nyra::core::Crc32;

namespace {

// The definition itself, one bit at a time: what any faster path must agree with.
uint32_t BitwiseCrc32(const uint8_t* data, size_t size, uint32_t crc = 0) {
    uint32_t c = ~crc;
    for (size_t i = 0; i < size; ++i) {
        c ^= data[i];
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return ~c;
}

uint32_t Of(std::string_view text) { return Crc32(text.data(), text.size()); }

} // namespace

TEST(Crc32, KnownValues) {
    const std::pair<std::string_view, uint32_t> cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"123456789", 0xCBF43926u},  // the CRC-32 check value
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& [text, crc] : cases) EXPECT_EQ(Of(text), crc) << '"' << text << '"';
    EXPECT_EQ(Crc32(nullptr, 0), 0u);
    EXPECT_EQ(Crc32(nullptr, 0, 0x12345678u), 0x12345678u);  // nothing added, nothing changed
}

TEST(Crc32, AgreesWithTheDefinitionAtEverySizeAndAlignment) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(70000);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    for (size_t offset = 0; offset < 8; ++offset) {
        for (const size_t size : {size_t{1}, size_t{7}, size_t{8}, size_t{15}, size_t{16}, size_t{63}, size_t{64},
                                  size_t{65}, size_t{1000}, size_t{4096}, size_t{65537}}) {
            EXPECT_EQ(Crc32(data.data() + offset, size), BitwiseCrc32(data.data() + offset, size))
                << "offset " << offset << ", size " << size;
        }
    }
}

TEST(Crc32, RunningCrcEqualsTheWholeBuffer) {
    std::vector<uint8_t> data(10000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + i / 7);
    const uint32_t whole = Crc32(data.data(), data.size());
    for (const size_t split : {size_t{0}, size_t{1}, size_t{4999}, size_t{9999}, size_t{10000}}) {
        const uint32_t head = Crc32(data.data(), split);
        EXPECT_EQ(Crc32(data.data() + split, data.size() - split, head), whole) << "split at " << split;
    }
}

// Sliced over the workers or not, the CRC is the whole buffer's: sizes under one slice, slice
// counts that divide the size and ones that leave a short last slice, pool running and stopped.
TEST(Crc32, OnWorkersEqualsTheSerialCrc) {
    std::vector<uint8_t> data((size_t{9} << 20) + 3);
    std::mt19937 rng(11);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    nyra::core::JobSystem& jobs = nyra::core::JobSystem::Get();
    ASSERT_FALSE(jobs.IsRunning());
    for (const bool running : {true, false}) {
        if (running) jobs.Start(3);
        for (const size_t size : {size_t{0}, size_t{1000}, size_t{1} << 20, (size_t{2} << 20) + 1, size_t{4} << 20,
                                  data.size()}) {
            EXPECT_EQ(nyra::core::Crc32OnWorkers(data.data(), size), Crc32(data.data(), size))
                << "size " << size << (running ? " on workers" : " stopped");
        }
        jobs.Stop();
    }
}
