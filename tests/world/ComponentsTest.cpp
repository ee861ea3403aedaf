/*
 * Checks the ids given to types and the exact bytes that component records hold after default
 * construction or after text is stored in them. An id is assigned by the first TypeId call for a
 * type and stays the same from then on, so tests about that first call use types of their own. The
 * record tests look at raw bytes as well as values, so leftovers behind a short text or a changed
 * field position show up too.
 */
#include "world/Components.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "world/TypeId.h"
#include "world/WorldSettings.h"

using namespace nyra;
using nyra::core::kUnassignedTypeId;
using nyra::core::TypeId;
using nyra::core::TypeIdIfAssigned;

namespace {
// Used by the concurrency test alone, so that its threads really make the first request for these
// ids.
struct ThreadProbeA {};
struct ThreadProbeB {};
} // namespace

TEST(TypeIds, StablePerTypeAndDistinctAcrossComponentsAndResources) {
    const uint32_t transform = TypeId<Transform>();
    EXPECT_EQ(TypeId<Transform>(), transform);
    // Const and reference are stripped before the lookup, so all forms of a type share one id.
    EXPECT_EQ(TypeId<const Transform&>(), transform);
    EXPECT_NE(TypeId<MeshComponent>(), transform);
    EXPECT_NE(TypeId<WorldSettings>(), transform);
    EXPECT_NE(TypeId<WorldSettings>(), TypeId<MeshComponent>());
}

TEST(TypeIds, ConcurrentFirstUseGivesOneId) {
    // Each thread writes only its own element, so the array needs no lock; it is read after the
    // joins.
    uint32_t seen[8] = {};
    std::vector<std::thread> threads;
    // Odd threads ask for one type and even threads for the other, four racing for each. The index
    // is captured by value because the loop goes on changing it.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&seen, i] { seen[i] = i % 2 ? TypeId<ThreadProbeA>() : TypeId<ThreadProbeB>(); });
    for (auto& t : threads) t.join();
    for (int i = 0; i < 8; ++i) EXPECT_EQ(seen[i], i % 2 ? TypeId<ThreadProbeA>() : TypeId<ThreadProbeB>());
    EXPECT_NE(TypeId<ThreadProbeA>(), TypeId<ThreadProbeB>());
}

// The unguarded read gives "no id" until the first TypeId call, then that id, for any cv-ref form.
TEST(TypeIds, TheUnguardedReadSeesAnIdOnlyOnceAssigned) {
    // A type local to this test cannot have been given an id elsewhere. The unguarded read must
    // come before the TypeId call, which assigns one for good.
    struct NotAskedYet {};
    EXPECT_EQ(TypeIdIfAssigned<NotAskedYet>(), kUnassignedTypeId);
    const uint32_t id = TypeId<const NotAskedYet&>();
    EXPECT_NE(id, kUnassignedTypeId);
    EXPECT_EQ(TypeIdIfAssigned<NotAskedYet>(), id);
    EXPECT_EQ(TypeId<NotAskedYet>(), id);
}

TEST(ComponentRecords, FixedTextIsCutAndZeroFilled) {
    const std::string longName(70, 'n');
    const Name name = Name::Make(longName);
    EXPECT_EQ(name.View(), std::string(63, 'n'));
    // 63 characters are kept so that the last byte can hold the terminator.
    EXPECT_EQ(name.value[63], '\0');

    PrefabInstance prefab = PrefabInstance::Make(std::string(200, 'p'));
    EXPECT_EQ(prefab.View().size(), 191u);
    // A shorter text over a longer one: the 12 new characters must not leave any of the old 'p'
    // bytes behind them.
    prefab.Set("short.prefab");
    EXPECT_EQ(prefab.View(), "short.prefab");
    for (size_t i = prefab.View().size(); i < sizeof(prefab.path); ++i) ASSERT_EQ(prefab.path[i], '\0') << i;
}

// The 63-byte name field never ends in half a character: the one that would be split is
// dropped whole, whatever its length.
TEST(ComponentRecords, FixedTextIsCutAtACharacterBoundary) {
    struct Case {
        std::string tail;   // after 62 ASCII bytes
        std::string kept;   // what follows the 62 bytes in the field
    };
    // After 62 bytes just one of the 63 is free. A single ASCII letter fits, any longer character
    // does not, and in the last case 'a' takes the free byte so the rest is dropped.
    const Case cases[] = {
        {"a", "a"},
        {"\xC3\xA9", ""},                  // two-byte e-acute: no room for both bytes
        {"\xE2\x82\xAC", ""},              // three-byte euro sign
        {"\xF0\x9F\x98\x80", ""},          // four-byte emoji
        {"ab\xC3\xA9", "a"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tail);
        const Name name = Name::Make(std::string(62, 'n') + c.tail);
        EXPECT_EQ(name.View(), std::string(62, 'n') + c.kept);
    }
    // Text that fits is kept whole, multi-byte characters and all.
    EXPECT_EQ(Name::Make("Caf\xC3\xA9").View(), "Caf\xC3\xA9");
    // 61 + 2 bytes fill the field exactly, so the character stays: the cut must not drop a last
    // character that is complete.
    EXPECT_EQ(Name::Make(std::string(61, 'n') + "\xC3\xA9").View(), std::string(61, 'n') + "\xC3\xA9");
}

TEST(ComponentRecords, MaterialParamsDefaultsWordByWord) {
    const MaterialParams params;
    uint32_t words[42];
    // A field added or removed breaks the build here, as a reminder to update the word lists
    // below.
    static_assert(sizeof(words) == sizeof(MaterialParams));
    // Copying the bytes is the defined way to view floats as integers; a cast pointer would break
    // the aliasing rules.
    std::memcpy(words, &params, sizeof(words));
    // Takes word numbers that start at 1, so word 1 is words[0].
    auto f = [&](int word) {
        float v;
        std::memcpy(&v, &words[word - 1], 4);
        return v;
    };
    for (int w = 1; w <= 4; ++w) EXPECT_EQ(f(w), 1.0f);
    EXPECT_EQ(f(6), 0.5f);
    EXPECT_EQ(f(7), 1.0f);
    EXPECT_EQ(f(12), 1.5f);
    EXPECT_EQ(f(28), 8.0f);
    EXPECT_EQ(f(31), 1.0f);
    EXPECT_EQ(f(32), 1.0f);
    // These 32 words and the ten above make up all 42. They are compared as bits, so a negative
    // zero would fail as well.
    for (int w : {5, 8, 9, 10, 11, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 29, 30, 33, 34, 35, 36,
                  37, 38, 39, 40, 41, 42})
        EXPECT_EQ(words[w - 1], 0u) << "word " << w;
}

TEST(ComponentRecords, ConstructorDefaultsOfTheRuntimeOwnedRecords) {
    // A const object without an initialiser compiles only if its type has its own constructor or
    // default values for its members.
    const RigidBody body;
    EXPECT_EQ(body.bodyId, 0xFFFFFFFFu);
    EXPECT_EQ(body.motionType, 2);
    EXPECT_EQ(body.convexHullId, 0xFFFFFFFFu);
    EXPECT_EQ(body.density, 1000.0f);
    EXPECT_EQ(body.physicalMaterial[0], '\0');
    const SpotLight spot;
    EXPECT_EQ(spot.shadowSlot, -1);
    EXPECT_EQ(spot.shadowMatrix, glm::mat4(1.0f));
    const PointLight point;
    EXPECT_EQ(point.quadraticAttenuation, 0.032f);
    EXPECT_EQ(point.shadowIndex, -1);
    const Interactable interactable;
    EXPECT_EQ(FixedTextView(interactable.prompt), "Interact");
    const VFX vfx;
    EXPECT_EQ(vfx.systemIndex, -1);
    EXPECT_EQ(vfx.instanceId, -1);
    const ScriptGraph scriptGraph;
    EXPECT_TRUE(scriptGraph.enabled);
    const Camera camera;
    // 16/9 has no exact float form, so this comparison allows a tiny rounding difference.
    EXPECT_FLOAT_EQ(camera.aspect, 16.0f / 9.0f);
}
