/*
 * Checks a queue that names each request by a digest, runs a loader on it and reports the result
 * to a callback. Requests go in through Enqueue and are worked off by Process in limited batches,
 * or go in through Register and are worked off by ResolveAll. An optional cache, shared by
 * pointer, answers repeated keys without the loader.
 */
#include "world/StreamingRequestQueue.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Sha256.h"
#include "world/StreamCache.h"

using namespace nyra::core;

namespace {

StreamRequest Request(std::string path, std::vector<uint8_t> payload = {}, uint8_t kind = 0) {
    StreamRequest r;
    r.path = std::move(path);
    r.payload = std::move(payload);
    r.tag = "CellStreamer v1";
    r.kind = kind;
    return r;
}

// Builds the expected key on its own from plain text, so the test does not lean on
// MakeStreamRequestKey.
std::string Hex(const std::string& text) { return DigestToHex(HashSha256(text.data(), text.size())); }

// A loader that succeeds with the payload as data, so a result can be traced back to its request.
StreamResult Echo(const StreamRequest& request) {
    StreamResult result;
    result.data = request.payload;
    result.ok = true;
    return result;
}

} // namespace

TEST(StreamingRequests, KeyIsTheDigestOfKindTagExtraAndPayload) {
    const std::string emptyDigest = Hex("");
    struct Case {
        StreamRequest request;
        std::string text;
    };
    StreamRequest withExtra = Request("x", {1, 2, 3});
    withExtra.extra = "lod1";
    const uint8_t payload[] = {1, 2, 3};
    // The first two cases differ only in path and expect the same key. The kind is written as one
    // character counted up from '0', so kind 10 becomes 48 + 10 = 58, which is ':'.
    const Case cases[] = {
        {Request("cells/cell_0_0.json"), "0|CellStreamer v1||" + emptyDigest},
        {Request("other/path.json"), "0|CellStreamer v1||" + emptyDigest},
        {Request("a", {}, 10), ":|CellStreamer v1||" + emptyDigest},
        {withExtra, "0|CellStreamer v1|lod1|" + DigestToHex(HashSha256(payload, 3))},
    };
    for (const Case& c : cases) {
        const std::string key = MakeStreamRequestKey(c.request);
        EXPECT_EQ(key, Hex(c.text)) << c.text;
        EXPECT_EQ(key.size(), 64u);
        EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

TEST(StreamingRequests, SecondRequestDifferingOnlyInPathComesFromTheCache) {
    StreamCache cache;
    StreamingRequestQueue queue(&cache);
    std::vector<StreamResult> seen;
    queue.Enqueue(Request("a.json", {7}), [&](const StreamResult& r) { seen.push_back(r); });
    queue.Enqueue(Request("b.json", {7}), [&](const StreamResult& r) { seen.push_back(r); });
    // The other payload gives another key, and the null callback must be accepted.
    queue.Enqueue(Request("c.json", {8}), nullptr);
    // The limit counts requests handled, not loader calls: the second is answered from the cache,
    // so two are done with one call.
    EXPECT_EQ(queue.Process(&Echo, 2), 2u);
    EXPECT_EQ(queue.PendingCount(), 1u);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].fromCache);
    EXPECT_TRUE(seen[1].fromCache);
    EXPECT_EQ(seen[1].key, seen[0].key);
    EXPECT_EQ(seen[1].data, std::vector<uint8_t>{7});
    EXPECT_EQ(queue.loaderCalls, 1u);
    EXPECT_EQ(queue.cacheHits, 1u);
    EXPECT_EQ(cache.hits, 1u);
    EXPECT_EQ(cache.misses, 1u);
    EXPECT_EQ(queue.Process(&Echo, 0), 0u);
    EXPECT_EQ(queue.Process(&Echo, 10), 1u);
    // A cache hit counts as completed too: two loads and one hit make three.
    EXPECT_EQ(queue.completedOk, 3u);
}

TEST(StreamingRequests, FailuresAreCountedNotCachedAndStillReported) {
    struct Case {
        const char* name;
        StreamLoader loader;
    };
    const Case cases[] = {
        {"loader says no",
         [](const StreamRequest&) {
             StreamResult r;
             r.error = "gone";
             return r;
         }},
        {"no loader", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StreamCache cache;
        StreamingRequestQueue queue(&cache);
        int called = 0;
        for (int i = 0; i < 2; ++i) {
            queue.Enqueue(Request("a"), [&](const StreamResult& r) {
                EXPECT_FALSE(r.ok);
                EXPECT_FALSE(r.fromCache);
                ++called;
            });
        }
        EXPECT_EQ(queue.Process(c.loader, 4), 2u);
        EXPECT_EQ(called, 2);
        EXPECT_EQ(queue.completedFailed, 2u);
        // Both requests have the same key, so a cached failure would have left this at 1. The
        // attempt is counted even when the loader is null.
        EXPECT_EQ(queue.loaderCalls, 2u);
        EXPECT_EQ(cache.Size(), 0u);
    }
}

TEST(StreamingRequests, RegisterKeepsOneUnresolvedEntryPerKey) {
    StreamingRequestQueue queue;  // no cache
    const std::string a = queue.Register(Request("a"));
    EXPECT_EQ(queue.Register(Request("b")), a);
    queue.Register(Request("c", {1}));
    // The first two share a key because the path is left out of it, so three keyed requests leave
    // two entries.
    EXPECT_EQ(queue.UnresolvedCount(), 2u);
    EXPECT_EQ(queue.requestsKeyed, 3u);
    const auto results = queue.ResolveAll(&Echo);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].key, a);
    EXPECT_EQ(results[1].data, std::vector<uint8_t>{1});
    EXPECT_EQ(queue.UnresolvedCount(), 0u);
}

TEST(StreamingRequests, LongQueuesStayFirstInFirstOut) {
    StreamingRequestQueue queue;
    std::vector<int> order;
    for (int i = 0; i < 300; ++i) {
        // The payload byte wraps at 256, so i = 256 repeats the payload of 0. The order is
        // therefore recorded from i, captured by value because the callback runs after this loop
        // has ended.
        queue.Enqueue(Request("p", {static_cast<uint8_t>(i)}), [&order, i](const StreamResult&) { order.push_back(i); });
    }
    while (queue.PendingCount() > 0) queue.Process(&Echo, 7);
    ASSERT_EQ(order.size(), 300u);
    for (int i = 0; i < 300; ++i) EXPECT_EQ(order[i], i);
}
