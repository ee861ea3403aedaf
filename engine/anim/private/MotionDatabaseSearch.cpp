// The nearest-neighbour search of the motion database, with its tag mask and box bounds.
#include <algorithm>

#include "anim/MotionDatabase.h"

namespace nyra::anim {

std::vector<uint8_t> ClipMask(const MotionDatabase& database, const TagFilter& filter) {
    std::vector<uint8_t> mask(database.clips.size(), 1);
    if (filter.Empty()) return mask;
    for (size_t i = 0; i < database.clips.size(); ++i)
        mask[i] = database.clips[i] != nullptr && filter.Accepts(*database.clips[i]);
    return mask;
}

namespace {

// The gap of one feature to its box range, squared: the query's distance to itself clamped into
// the range. Written so that it compiles to min and max without branches: which side a query lies
// on is close to random, and a mispredicted branch per feature costs more than the whole sum.
inline float BoxGap2(float q, float lo, float hi) {
    const float clamped = std::min(std::max(q, lo), hi);
    const float gap = q - clamped;
    return gap * gap;
}

// The sums below run four boxes or four entries side by side, each in feature order, so every
// value is bit for bit the one BoxLowerBound or FeatureDistance gives while four independent
// chains of additions hide each other's latency. They give up after 9 and 18 features once all
// four sums reach `cost`: a sum that stopped is already at or above it, and since the best cost
// only falls, the caller's test against the current best still reads "not better".
inline void BoxBounds4(const float* q, const float* const lo[4], const float* const hi[4], float cost, float out[4]) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    uint32_t d = 0;
    for (const uint32_t end : {9u, 18u, kFeatureCount}) {
        for (; d < end; ++d) {
            s0 += BoxGap2(q[d], lo[0][d], hi[0][d]);
            s1 += BoxGap2(q[d], lo[1][d], hi[1][d]);
            s2 += BoxGap2(q[d], lo[2][d], hi[2][d]);
            s3 += BoxGap2(q[d], lo[3][d], hi[3][d]);
        }
        if (s0 >= cost && s1 >= cost && s2 >= cost && s3 >= cost) break;
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

inline void Distances4(const float* q, const float* const row[4], float cost, float out[4]) {
    float s0 = 0.0f, s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
    uint32_t d = 0;
    for (const uint32_t end : {9u, 18u, kFeatureCount}) {
        for (; d < end; ++d) {
            const float e0 = q[d] - row[0][d], e1 = q[d] - row[1][d], e2 = q[d] - row[2][d], e3 = q[d] - row[3][d];
            s0 += e0 * e0;
            s1 += e1 * e1;
            s2 += e2 * e2;
            s3 += e3 * e3;
        }
        if (s0 >= cost && s1 >= cost && s2 >= cost && s3 >= cost) break;
    }
    out[0] = s0, out[1] = s1, out[2] = s2, out[3] = s3;
}

// Bounds of boxes first .. first + count - 1 (count 1 to 4) of one level; the missing ones repeat
// the last.
inline void BoundsOf(const float* q, const std::vector<float>& lo, const std::vector<float>& hi, size_t first,
                     size_t count, float cost, float out[4]) {
    const float* l[4];
    const float* h[4];
    for (size_t m = 0; m < 4; ++m) {
        const size_t box = first + std::min(m, count - 1);
        l[m] = lo.data() + box * kFeatureCount;
        h[m] = hi.data() + box * kFeatureCount;
    }
    BoxBounds4(q, l, h, cost, out);
}

} // namespace

float BoxLowerBound(const float* query, const float* boxMin, const float* boxMax) {
    float sum = 0.0f;
    for (uint32_t d = 0; d < kFeatureCount; ++d) sum += BoxGap2(query[d], boxMin[d], boxMax[d]);
    return sum;
}

float FeatureDistance(const float* a, const float* b) {
    float sum = 0.0f;
    for (uint32_t d = 0; d < kFeatureCount; ++d) {
        const float diff = a[d] - b[d];
        sum += diff * diff;
    }
    return sum;
}

void FeatureCostBreakdown(const float* a, const float* b, float* out) {
    for (uint32_t g = 0; g < kFeatureGroups; ++g) {
        float sum = 0.0f;
        for (uint32_t d = kFeatureGroupBounds[g]; d < kFeatureGroupBounds[g + 1]; ++d) {
            const float diff = a[d] - b[d];
            sum += diff * diff;
        }
        out[g] = sum;
    }
}

namespace {

// The search proper, reading each entry's clip and time from the packed keys or, when they are
// not packed, from the entries.
template <bool kPacked>
void SearchBoxes(const MotionDatabase& db, size_t n, const std::vector<uint8_t>& mask, SearchResult& result,
                 const float* query, int32_t currentClip, float from, float to) {
    const auto keyOf = [&](size_t k) {
        if constexpr (kPacked) return db.entryKeys[k];
        else return MotionEntryKey{db.entries[k].clip, db.entries[k].time};
    };
    const size_t boxes16 = db.boxMin16.size() / kFeatureCount;
    const size_t boxes64 = db.boxMin64.size() / kFeatureCount;
    const uint8_t* searchable = db.searchable.data();
    const float* features = db.features.data();

    // NOTE: like the features below, an opened box's keys are rarely in cache.
    const auto prefetchKeys = [&](size_t first, size_t last) {
        (void)first, (void)last;
        if constexpr (kPacked) {
            if (first >= last) return;
            const char* begin = reinterpret_cast<const char*>(db.entryKeys.data() + first);
            const char* end = reinterpret_cast<const char*>(db.entryKeys.data() + last);
            for (const char* line = begin; line < end; line += 64) __builtin_prefetch(line);
        }
    };

    // Entries of one 16-box that the filter, the window and `searchable` let through, in order.
    const auto searchBox = [&](size_t j) {
        // NOTE: an opened box's features are rarely in cache (the boxes between were skipped);
        // asking for all its lines at once overlaps their misses instead of paying them in turn.
        if (16 * j >= n) return;
        const char* block = reinterpret_cast<const char*>(features + 16 * j * kFeatureCount);
        const char* blockEnd = reinterpret_cast<const char*>(features + std::min(16 * j + 16, n) * kFeatureCount);
        for (const char* line = block; line < blockEnd; line += 64) __builtin_prefetch(line);
        size_t admitted[16];
        size_t count = 0;
        for (size_t k = 16 * j; k < std::min(16 * j + 16, n); ++k) {
            if (!searchable[k]) continue;
            const MotionEntryKey key = keyOf(k);
            if (key.clip >= mask.size() || !mask[key.clip]) continue;
            if (static_cast<int64_t>(key.clip) == currentClip && from <= key.time && key.time <= to) continue;
            admitted[count++] = k;
        }
        result.searched += static_cast<uint32_t>(count);
        for (size_t first = 0; first < count; first += 4) {
            const size_t group = std::min<size_t>(4, count - first);
            const float* rows[4];
            for (size_t m = 0; m < 4; ++m) rows[m] = features + admitted[first + std::min(m, group - 1)] * kFeatureCount;
            float sums[4];
            Distances4(query, rows, result.cost, sums);
            // In index order, and only a strictly smaller cost wins: among equals the lowest index stays.
            for (size_t m = 0; m < group; ++m)
                if (sums[m] < result.cost) {
                    result.cost = sums[m];
                    result.index = static_cast<int32_t>(admitted[first + m]);
                }
        }
    };

    // The box tests always use the best cost so far, which only falls: later boxes are pruned harder.
    for (size_t i0 = 0; i0 < boxes64; i0 += 4) {
        float bounds64[4];
        BoundsOf(query, db.boxMin64, db.boxMax64, i0, std::min<size_t>(4, boxes64 - i0), result.cost, bounds64);
        for (size_t i = i0; i < std::min(i0 + 4, boxes64); ++i) {
            if (bounds64[i - i0] >= result.cost) continue;
            const size_t first16 = 4 * i;
            if (first16 >= boxes16) break;
            prefetchKeys(64 * i, std::min(64 * i + 64, n));
            float bounds16[4];
            BoundsOf(query, db.boxMin16, db.boxMax16, first16, std::min<size_t>(4, boxes16 - first16), result.cost,
                     bounds16);
            for (size_t j = first16; j < std::min(first16 + 4, boxes16); ++j)
                if (bounds16[j - first16] < result.cost) searchBox(j);
        }
    }
}

} // namespace

void MotionDatabase::Search(SearchResult& result, const float* query, const TagFilter& filter, int32_t currentClip,
                            float from, float to, float limit) const {
    result = SearchResult{-1, limit, 0};
    const size_t n = std::min({entries.size(), searchable.size(), features.size() / kFeatureCount});
    if (n == 0) return;
    const std::vector<uint8_t> mask = ClipMask(*this, filter);
    if (entryKeys.size() >= n)
        SearchBoxes<true>(*this, n, mask, result, query, currentClip, from, to);
    else
        SearchBoxes<false>(*this, n, mask, result, query, currentClip, from, to);
}

} // namespace nyra::anim
