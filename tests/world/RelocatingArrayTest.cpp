#include "world/RelocatingArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using nyra::core::FreeBlock;
using nyra::core::GrowBlock;
using nyra::core::kMappedBlockBytes;
using nyra::core::RelocatingArray;

namespace {

struct Record {
    uint64_t key = 0;
    uint32_t value = 0;
};

} // namespace

// Growth in every way a block can go: within malloc, from malloc to its own mapping, and from
// one mapping to a larger one; every byte written before a growth is there after it.
TEST(RelocatingArray, GrowthKeepsEveryElementAcrossTheMappedThreshold) {
    struct Case {
        const char* name;
        size_t count;
        size_t reserveFirst;
    };
    const size_t mapped = kMappedBlockBytes / sizeof(Record);
    for (const Case& c : {Case{"small", 1000, 0}, Case{"into a mapping", mapped + 10, 0},
                          Case{"mapping to mapping", 4 * mapped + 3, 0}, Case{"reserved", 3 * mapped, 2 * mapped}}) {
        SCOPED_TRACE(c.name);
        RelocatingArray<Record> array;
        array.reserve(c.reserveFirst);
        for (size_t i = 0; i < c.count; ++i) array.push_back(Record{i * 7 + 1, static_cast<uint32_t>(i)});
        ASSERT_EQ(array.size(), c.count);
        size_t wrong = 0;
        for (size_t i = 0; i < c.count; ++i) wrong += array[i].key != i * 7 + 1 || array[i].value != i;
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(array.View().size(), c.count);
        EXPECT_EQ(array.View().data(), &array[0]);
    }
}

TEST(RelocatingArray, GrowBlockKeepsTheWholeOldBlock) {
    // The old size, not the bytes in use, is what a growth keeps: a partly used block is kept whole.
    size_t bytes = 64;
    auto* block = static_cast<unsigned char*>(GrowBlock(nullptr, 0, bytes));
    for (size_t i = 0; i < bytes; ++i) block[i] = static_cast<unsigned char>(i * 13);
    for (const size_t next : {size_t{4096}, kMappedBlockBytes, 3 * kMappedBlockBytes + 5, 8 * kMappedBlockBytes}) {
        block = static_cast<unsigned char*>(GrowBlock(block, bytes, next));
        for (size_t i = 0; i < bytes; ++i) ASSERT_EQ(block[i], static_cast<unsigned char>(i * 13)) << next << " " << i;
        for (size_t i = bytes; i < next; ++i) block[i] = static_cast<unsigned char>(i * 13);
        bytes = next;
    }
    FreeBlock(block, bytes);
    FreeBlock(nullptr, 0); // a table that never grew
}
