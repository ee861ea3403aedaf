// File streaming requests waiting to be answered, keyed by a SHA-256 digest of their content and
// answered from a StreamCache or by a loader callback, with a completion callback per request.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace nyra::core {

class StreamCache;

struct StreamRequest {
    std::string path;  // carried along; not part of the key
    std::vector<uint8_t> payload;
    std::string tag;  // a format marker: cell requests use "CellStreamer v1"
    std::string extra;
    uint8_t kind = 0;
};

struct StreamResult {
    std::string key;
    std::vector<uint8_t> data;
    bool fromCache = false;
    bool ok = false;
    std::string error;
};

using StreamLoader = std::function<StreamResult(const StreamRequest&)>;
using StreamCompletion = std::function<void(const StreamResult&)>;

struct PendingStreamRequest {
    StreamRequest request;
    StreamCompletion completion;  // may be empty
};

// 64 lower-case hex characters: SHA-256 of "<'0' + kind>|<tag>|<extra>|<hex SHA-256 of payload>".
// The path plays no part: requests equal in everything else share a key.
std::string MakeStreamRequestKey(const StreamRequest& request);

class StreamingRequestQueue {
public:
    // `cache` is not owned and may be null; it must outlive the queue.
    explicit StreamingRequestQueue(StreamCache* cache = nullptr) : m_Cache(cache) {}

    // Appends the request at the end of the pending list.
    void Enqueue(StreamRequest request, StreamCompletion completion);
    // Answers up to `maxCount` pending requests, first in first out, each from the cache or the
    // loader (an empty loader fails every request), and calls each one's completion. Returns
    // the number taken.
    uint32_t Process(const StreamLoader& loader, uint32_t maxCount);
    // Adds the request to the unresolved list unless one with its key is there; returns the key.
    std::string Register(const StreamRequest& request);
    // Answers every unresolved request in order and empties the list. Successful loader answers
    // are cached; failed ones are not.
    std::vector<StreamResult> ResolveAll(const StreamLoader& loader);

    size_t PendingCount() const { return m_Pending.size() - m_PendingHead; }
    size_t UnresolvedCount() const { return m_Unresolved.size(); }

    uint32_t requestsKeyed = 0;
    uint32_t loaderCalls = 0;
    uint32_t cacheHits = 0;
    uint32_t completedOk = 0;
    uint32_t completedFailed = 0;

private:
    struct Unresolved {
        std::string key;
        StreamRequest request;
    };
    StreamCache* m_Cache = nullptr;
    std::vector<Unresolved> m_Unresolved;
    // First in first out without shifting: taken requests sit before m_PendingHead until the
    // list is compacted.
    std::vector<PendingStreamRequest> m_Pending;
    size_t m_PendingHead = 0;
};

} // namespace nyra::core
