/*
 * Checks which entries a cache with a byte budget keeps, and in what order. Lists of puts and
 * touches are replayed on a fresh cache, with the budget set first, and then the order, the byte
 * total and the entry count are compared. A second test covers removal and lookup.
 */
#include "world/StreamCache.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using nyra::core::StreamCache;

namespace {

// The filler byte has no meaning; the tests look at sizes alone.
std::vector<uint8_t> Bytes(size_t n) { return std::vector<uint8_t>(n, 0xAB); }

std::vector<std::string> OrderOf(const StreamCache& cache) { return {cache.Order().begin(), cache.Order().end()}; }

} // namespace

TEST(StreamCache, EvictionOrder) {
    // Each step: "put key size" or "touch key"; the cache afterwards, most recent first.
    struct Step {
        const char* op;
        const char* key;
        size_t size;
    };
    struct Case {
        const char* name;
        uint64_t budget;
        std::vector<Step> steps;
        std::vector<std::string> remaining;
        uint64_t usedBytes;
    };
    // In the replacing case a and b fill the budget of 200 exactly, which evicts nothing. Putting
    // a again at 50 gives 150 and moves it to the front; c makes 250, so b goes and 150 remain.
    const Case cases[] = {
        {"no budget never evicts", 0, {{"put", "a", 100}, {"put", "b", 100}, {"put", "c", 100}}, {"c", "b", "a"}, 300},
        {"least recently put goes first", 250, {{"put", "a", 100}, {"put", "b", 100}, {"put", "c", 100}}, {"c", "b"}, 200},
        {"a touch protects an entry",
         250,
         {{"put", "a", 100}, {"put", "b", 100}, {"touch", "a", 0}, {"put", "c", 100}},
         {"c", "a"},
         200},
        {"replacing re-sizes and refreshes",
         200,
         {{"put", "a", 100}, {"put", "b", 100}, {"put", "a", 50}, {"put", "c", 100}},
         {"c", "a"},
         150},
        {"budget below one entry keeps the most recent", 10, {{"put", "a", 100}, {"put", "b", 200}}, {"b"}, 200},
        {"touching a missing key does nothing", 0, {{"put", "a", 1}, {"touch", "zz", 0}}, {"a"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCache cache;
        cache.SetBudget(c.budget);
        for (const Step& s : c.steps) {
            if (std::string(s.op) == "put") {
                EXPECT_TRUE(cache.Put(s.key, Bytes(s.size)));
            } else {
                cache.Touch(s.key);
            }
        }
        EXPECT_EQ(OrderOf(cache), c.remaining);
        EXPECT_EQ(cache.UsedBytes(), c.usedBytes);
        EXPECT_EQ(cache.Size(), c.remaining.size());
    }
}

TEST(StreamCache, RemoveForgetsBytesAndOrder) {
    StreamCache cache;
    cache.Put("a", Bytes(10));
    cache.Put("b", Bytes(20));
    cache.Remove("a");
    cache.Remove("missing");
    EXPECT_EQ(cache.UsedBytes(), 20u);
    EXPECT_EQ(OrderOf(cache), std::vector<std::string>{"b"});
    EXPECT_EQ(cache.Find("a"), nullptr);
    ASSERT_NE(cache.Find("b"), nullptr);
    EXPECT_EQ(cache.Find("b")->bytes.size(), 20u);
    // The put of a took use number 1 and b took 2; the removals and lookups since then have not
    // advanced b's number.
    EXPECT_EQ(cache.Find("b")->lastUse, 2u);
}
