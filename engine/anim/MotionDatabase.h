// The searchable form of a motion library: every clip cut into entries 0.033 s apart, each
// recording what the feet, the hip and the root do at that moment, with a 27-number feature
// vector per entry normalised so that each feature group weighs what the library says, and
// min/max boxes over runs of 16 and 64 entries that let the search skip most of the database.
//
//   MotionDatabase db;
//   db.Build(clipPointers, skeleton, leftFoot, rightFoot, hip, desc.forward, desc.weights, 0.25f);
//   MotionEntryData data = db.EntryData(clip, time, trajectory);   // the current pose + trajectory
//   float raw[kFeatureCount], query[kFeatureCount];
//   MotionDatabase::Features(data, raw);
//   db.Normalize(raw, query);
//   SearchResult best;
//   db.Search(best, query, filter, clip, time - 0.25f, time + 0.25f, limit);
//
// Built once on the main thread and read only afterwards; searches may run on any thread. The
// database points at the clips it was built from: they must outlive it and must not move.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <glm/vec3.hpp>

#include "anim/MotionLibraryDesc.h"
#include "anim/Pose.h"
#include "anim/TagFilter.h"
#include "asset/AnimClip.h"

namespace nyra::anim {

inline constexpr uint32_t kFeatureCount = 27;
inline constexpr uint32_t kFeatureGroups = 7;
// Feature group g covers features [kFeatureGroupBounds[g], kFeatureGroupBounds[g + 1]).
inline constexpr uint32_t kFeatureGroupBounds[kFeatureGroups + 1] = {0, 3, 6, 9, 12, 15, 21, 27};
// The time between two entries of a clip: the float nearest 0.033, not 1/30.
inline constexpr float kMotionEntryStep = 0.033f;
inline constexpr uint32_t kNoEntry = 0xFFFFFFFFu;

// One moment of one clip, 34 floats, in the root frame of that moment (metres, metres per second).
struct MotionEntryData {
    glm::vec3 leftFootPosition{0.0f};
    glm::vec3 rightFootPosition{0.0f};
    glm::vec3 leftFootVelocity{0.0f};
    glm::vec3 rightFootVelocity{0.0f};
    glm::vec3 hipVelocity{0.0f};
    glm::vec3 trajectoryPositions[3] = {};  // the root 0.2, 0.5 and 1.0 s ahead (y 0)
    glm::vec3 trajectoryDirections[3] = {}; // the facing at those times (unit, y 0)
    float hipSpeed = 0.0f;                  // |hipVelocity|
};
static_assert(sizeof(MotionEntryData) == 34 * sizeof(float));

struct MotionEntry {
    uint32_t clip = 0; // index into the database's clip list
    float time = 0.0f; // seconds into the clip
    MotionEntryData data;
};

// An entry's clip and time alone, packed for the search: 8 bytes an entry instead of 144.
struct MotionEntryKey {
    uint32_t clip = 0;
    float time = 0.0f;
};

struct SearchResult {
    int32_t index = -1;    // the chosen entry; -1 when none beat the limit
    float cost = 0.0f;     // its squared distance, or the limit when nothing was chosen
    uint32_t searched = 0; // entries whose distance was evaluated
};

class MotionDatabase {
public:
    std::vector<MotionEntry> entries;     // clip by clip, each clip's entries in time order
    std::vector<MotionEntryKey> entryKeys; // the clip and time of each entry (PackEntryKeys)
    std::vector<const AnimClip*> clips;   // not owned
    std::vector<uint32_t> clipFirstEntry; // per clip, the index of its first entry
    std::vector<int32_t> clipEntryCount;  // per clip, its number of entries
    std::shared_ptr<const Skeleton> skeleton;
    glm::vec3 forward{0.0f, 0.0f, 1.0f}; // the library's forward axis, not normalised
    bool allRootMotion = false;          // every clip with a positive duration has root motion
    int32_t leftFootBone = -1;
    int32_t rightFootBone = -1;
    int32_t hipBone = -1;
    MotionWeights weights;
    std::vector<float> rawFeatures; // entries x 27, before normalisation
    std::vector<float> features;    // entries x 27, what the search compares
    std::vector<uint8_t> searchable; // per entry, 1 when the search may jump to it
    std::array<float, kFeatureCount> featureMean{};
    std::array<float, kFeatureCount> featureStd{};
    std::array<float, kFeatureCount> featureScale{};
    std::vector<float> boxMin16, boxMax16; // ceil(entries / 16) x 27
    std::vector<float> boxMin64, boxMax64; // ceil(entries / 64) x 27

    // Fills every field from the clips (null pointers and clips of no positive, finite duration
    // get no entries) and logs the summary line. The last `endGuard` seconds of a one-shot clip
    // longer than twice that are not searchable, nor is an entry whose data is not finite (one
    // warning per clip; such entries are also left out of the statistics and the boxes).
    void Build(const std::vector<const AnimClip*>& clipList, const Skeleton& skeletonCopy, int32_t leftFoot,
               int32_t rightFoot, int32_t hip, const glm::vec3& forwardAxis, const MotionWeights& featureWeights,
               float endGuard);
    // The clip list and its entries (Build's first half), then PackEntryKeys; logs.
    void BuildEntries(const std::vector<const AnimClip*>& clipList);
    // entryKeys from entries. Whoever edits `entries` by hand calls it again; until then the
    // search reads the clip and time from the entries themselves, which is slower.
    void PackEntryKeys();
    // One moment of a clip; all zeros for a clip index out of range or a null clip.
    MotionEntryData ComputeEntry(uint32_t clip, float time) const;
    // The group scales from the deviations and weights, the normalised features, then the boxes.
    void NormalizeFeatures();
    // One box level over runs of `run` entries; entries with non-finite features stay out.
    void BuildBoxes(uint32_t run, std::vector<float>& boxMin, std::vector<float>& boxMax) const;

    // The entry nearest `time` of a clip (clamped to its entries), or kNoEntry when the clip has none.
    uint32_t EntryIndex(uint32_t clip, float time) const;
    // The data of EntryIndex(clip, time) (zeros when none) with its trajectory part, floats 15 to
    // 32, replaced by the 18 given: three positions, then three directions.
    MotionEntryData EntryData(uint32_t clip, float time, const float* trajectory) const;

    // The 27 raw features of an entry's data.
    static void Features(const MotionEntryData& data, float* out);
    // (raw - featureMean) * featureScale: how a query must be normalised.
    void Normalize(const float* raw, float* out) const;
    const float* FeaturesOf(uint32_t entry) const { return features.data() + size_t(entry) * kFeatureCount; }

    // The nearest searchable entry to the normalised `query` whose clip the filter admits, leaving
    // out the entries of `currentClip` timed within [from, to], that costs strictly less than
    // `limit`. Ties go to the lower index. Allocates only the clip mask.
    void Search(SearchResult& result, const float* query, const TagFilter& filter, int32_t currentClip, float from,
                float to, float limit) const;
};

// One byte per clip of the database, 1 when the filter admits the clip.
std::vector<uint8_t> ClipMask(const MotionDatabase& database, const TagFilter& filter);
// A lower bound of the squared distance from `query` to any vector inside the box.
float BoxLowerBound(const float* query, const float* boxMin, const float* boxMax);
// Sum over the 27 features of (a - b)^2, in feature order.
float FeatureDistance(const float* a, const float* b);
// out[g] = the part of FeatureDistance that feature group g holds (7 values).
void FeatureCostBreakdown(const float* a, const float* b, float* out);

} // namespace nyra::anim
