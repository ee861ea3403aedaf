/*
 * Runs queued stream requests in arrival order and hands each result to its completion. Process
 * takes a request from the head, Register gives it a content key, and ResolveAll answers that key
 * from the cache or else the loader. Requests with equal keys share one unresolved entry, and
 * successful loads go into the cache, if one is set, for later requests.
 */
#include "world/StreamingRequestQueue.h"

#include <utility>

#include "core/Sha256.h"
#include "world/StreamCache.h"

namespace nyra::core {

std::string MakeStreamRequestKey(const StreamRequest& request) {
    const std::string payloadDigest = DigestToHex(HashSha256(request.payload.data(), request.payload.size()));
    std::string text;
    // The 4 covers the kind character and three separators.
    text.reserve(request.tag.size() + request.extra.size() + payloadDigest.size() + 4);
    // The kind as one character counted from '0': kind 10 gives ':'.
    text.push_back(static_cast<char>(48 + request.kind));
    text += '|';
    text += request.tag;
    text += '|';
    text += request.extra;
    text += '|';
    text += payloadDigest;
    return DigestToHex(HashSha256(text.data(), text.size()));
}

void StreamingRequestQueue::Enqueue(StreamRequest request, StreamCompletion completion) {
    m_Pending.push_back({std::move(request), std::move(completion)});
}

// Returns the key even for a duplicate, so the caller can find the shared result by it.
std::string StreamingRequestQueue::Register(const StreamRequest& request) {
    ++requestsKeyed;
    std::string key = MakeStreamRequestKey(request);
    for (const Unresolved& entry : m_Unresolved) {
        if (entry.key == key) return key;
    }
    m_Unresolved.push_back({key, request});
    return key;
}

std::vector<StreamResult> StreamingRequestQueue::ResolveAll(const StreamLoader& loader) {
    std::vector<Unresolved> entries = std::move(m_Unresolved);
    // A moved-from vector has no guaranteed content, so it is emptied explicitly before new
    // registrations.
    m_Unresolved.clear();
    std::vector<StreamResult> results;
    results.reserve(entries.size());
    for (Unresolved& entry : entries) {
        if (m_Cache) {
            if (const StreamCache::Entry* cached = m_Cache->Find(entry.key)) {
                ++m_Cache->hits;
                m_Cache->Touch(entry.key);
                results.push_back({entry.key, cached->bytes, true, true, {}});
                ++cacheHits;
                continue;
            }
            ++m_Cache->misses;
        }
        // An empty loader yields a default StreamResult and still counts as a loader call.
        StreamResult result = loader ? loader(entry.request) : StreamResult{};
        result.key = entry.key;
        result.fromCache = false;
        ++loaderCalls;
        // Only successes are stored, so a failed key reaches the loader again next time.
        if (result.ok && m_Cache) m_Cache->Put(entry.key, result.data);
        results.push_back(std::move(result));
    }
    return results;
}

uint32_t StreamingRequestQueue::Process(const StreamLoader& loader, uint32_t maxCount) {
    uint32_t taken = 0;
    while (taken < maxCount && m_PendingHead < m_Pending.size()) {
        // Moved into a local because a completion may enqueue more, which can reallocate
        // m_Pending.
        PendingStreamRequest pending = std::move(m_Pending[m_PendingHead++]);
        const std::string key = Register(pending.request);
        const std::vector<StreamResult> results = ResolveAll(loader);
        for (const StreamResult& result : results) {
            // ResolveAll also answers keys registered before this call, so the match is by key,
            // not position.
            if (result.key != key) continue;
            if (result.ok) {
                ++completedOk;
            } else {
                ++completedFailed;
            }
            if (pending.completion) pending.completion(result);
            break;
        }
        ++taken;
    }
    // Compact once the taken prefix is most of the list, so the list never only grows.
    if (m_PendingHead == m_Pending.size()) {
        m_Pending.clear();
        m_PendingHead = 0;
    } else if (m_PendingHead > 64 && m_PendingHead * 2 > m_Pending.size()) {
        // With 65 taken, a list of 129 is compacted (130 > 129) but one of 130 is not. The floor
        // of 64 avoids shifting the tail for small gains.
        m_Pending.erase(m_Pending.begin(), m_Pending.begin() + static_cast<std::ptrdiff_t>(m_PendingHead));
        m_PendingHead = 0;
    }
    return taken;
}

} // namespace nyra::core
