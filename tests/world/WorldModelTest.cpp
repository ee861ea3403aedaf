// A long random sequence of world operations checked step by step against a plain model.
#include "world/World.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace nyra;
using nyra::core::World;

namespace {

struct A { int32_t value = 0; };
struct B { double value = 0.0; };
struct C { uint8_t bytes[13] = {}; };

struct ModelEntity {
    std::optional<A> a;
    std::optional<B> b;
    std::optional<C> c;
};

C MakeC(uint32_t seed) {
    C c;
    for (size_t i = 0; i < sizeof(c.bytes); ++i) c.bytes[i] = static_cast<uint8_t>(seed * 31 + i);
    return c;
}

bool SameC(const C& x, const C& y) { return std::equal(std::begin(x.bytes), std::end(x.bytes), std::begin(y.bytes)); }

class WorldModel {
public:
    explicit WorldModel(uint32_t seed) : m_Random(seed) {}

    void Step() {
        const uint32_t op = Pick(100);
        if (op < 20 || m_Live.empty()) {
            const EntityID id = m_World.CreateEntity();
            ASSERT_FALSE(m_Live.count(id.Value())) << "handed out an id that is alive";
            m_Live[id.Value()] = {};
            m_Issued.push_back(id);
        } else if (op < 30) {
            // Destroy an alive entity, or poke a dead one (which must change nothing).
            const EntityID id = Pick(4) == 0 ? AnyIssued() : AnyLive();
            m_World.DestroyEntity(id);
            m_Live.erase(id.Value());
        } else if (op < 55) {
            const EntityID id = Pick(8) == 0 ? AnyIssued() : AnyLive();
            const auto it = m_Live.find(id.Value());
            const uint32_t value = m_Random();
            switch (Pick(3)) {
            case 0: {
                A* stored = m_World.AddComponent(id, A{static_cast<int32_t>(value)});
                ASSERT_EQ(stored != nullptr, it != m_Live.end());
                if (it != m_Live.end()) it->second.a = A{static_cast<int32_t>(value)};
                break;
            }
            case 1: {
                B* stored = m_World.AddComponent(id, B{value * 0.5});
                ASSERT_EQ(stored != nullptr, it != m_Live.end());
                if (it != m_Live.end()) it->second.b = B{value * 0.5};
                break;
            }
            default: {
                C* stored = m_World.AddComponent(id, MakeC(value));
                ASSERT_EQ(stored != nullptr, it != m_Live.end());
                if (it != m_Live.end()) it->second.c = MakeC(value);
                break;
            }
            }
        } else if (op < 75) {
            const EntityID id = Pick(8) == 0 ? AnyIssued() : AnyLive();
            const auto it = m_Live.find(id.Value());
            bool expected = false;
            bool removed = false;
            switch (Pick(3)) {
            case 0:
                expected = it != m_Live.end() && it->second.a.has_value();
                removed = m_World.RemoveComponent<A>(id);
                if (expected) it->second.a.reset();
                break;
            case 1:
                expected = it != m_Live.end() && it->second.b.has_value();
                removed = m_World.RemoveComponent<B>(id);
                if (expected) it->second.b.reset();
                break;
            default:
                expected = it != m_Live.end() && it->second.c.has_value();
                removed = m_World.RemoveComponent<C>(id);
                if (expected) it->second.c.reset();
                break;
            }
            ASSERT_EQ(removed, expected);
        } else {
            // Set through the pointer.
            const EntityID id = Pick(8) == 0 ? AnyIssued() : AnyLive();
            const auto it = m_Live.find(id.Value());
            A* a = m_World.GetComponent<A>(id);
            ASSERT_EQ(a != nullptr, it != m_Live.end() && it->second.a.has_value());
            if (a) {
                a->value += 7;
                it->second.a->value += 7;
            }
            B* b = m_World.GetComponent<B>(id);
            ASSERT_EQ(b != nullptr, it != m_Live.end() && it->second.b.has_value());
            if (b) {
                b->value -= 1.25;
                it->second.b->value -= 1.25;
            }
        }
    }

    void Check() {
        ASSERT_EQ(m_World.LiveCount(), static_cast<int32_t>(m_Live.size()));
        for (const EntityID id : m_Issued) {
            const auto it = m_Live.find(id.Value());
            const bool alive = it != m_Live.end();
            ASSERT_EQ(m_World.IsAlive(id), alive) << "id " << id.Value();
            const A* a = m_World.GetComponent<A>(id);
            const B* b = m_World.GetComponent<B>(id);
            const C* c = m_World.GetComponent<C>(id);
            ASSERT_EQ(a != nullptr, alive && it->second.a.has_value());
            ASSERT_EQ(b != nullptr, alive && it->second.b.has_value());
            ASSERT_EQ(c != nullptr, alive && it->second.c.has_value());
            ASSERT_EQ(m_World.HasComponent<A>(id), a != nullptr);
            if (a) {
                ASSERT_EQ(a->value, it->second.a->value);
            }
            if (b) {
                ASSERT_EQ(b->value, it->second.b->value);
            }
            if (c) {
                ASSERT_TRUE(SameC(*c, *it->second.c));
            }
        }
        size_t withAB = 0;
        m_World.Each<A, B>([&](EntityID id, A& a, B& b) {
            const auto it = m_Live.find(id.Value());
            ASSERT_NE(it, m_Live.end());
            ASSERT_EQ(a.value, it->second.a->value);
            ASSERT_EQ(b.value, it->second.b->value);
            ++withAB;
        });
        size_t expected = 0;
        for (const auto& [value, entity] : m_Live) expected += entity.a && entity.b;
        ASSERT_EQ(withAB, expected);
    }

    size_t IssuedCount() const { return m_Issued.size(); }

private:
    uint32_t Pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(m_Random); }
    EntityID AnyLive() {
        auto it = m_Live.begin();
        std::advance(it, Pick(static_cast<uint32_t>(m_Live.size())));
        return EntityID::FromValue(it->first);
    }
    EntityID AnyIssued() { return m_Issued[Pick(static_cast<uint32_t>(m_Issued.size()))]; }

    std::mt19937 m_Random;
    World m_World;
    std::map<uint64_t, ModelEntity> m_Live;
    std::vector<EntityID> m_Issued;
};

} // namespace

TEST(EntityWorldModel, RandomOperationsMatchAPlainModel) {
    for (uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        WorldModel model(seed);
        for (int step = 0; step < 6000; ++step) {
            model.Step();
            if (::testing::Test::HasFatalFailure()) return;
            model.Check();
            if (::testing::Test::HasFatalFailure()) return;
        }
        EXPECT_GT(model.IssuedCount(), 500u);
    }
}

namespace {

// A component of exactly N bytes, filled with a pattern that tells every byte of it apart.
template <size_t N>
struct Sized {
    uint8_t bytes[N];
};
static_assert(sizeof(Sized<13>) == 13 && sizeof(Sized<100>) == 100);

template <size_t N>
Sized<N> Pattern(uint32_t seed) {
    Sized<N> value;
    for (size_t i = 0; i < N; ++i) value.bytes[i] = static_cast<uint8_t>(seed * 131u + i * 7u + N);
    return value;
}

// What the model test does with one component type, reached by its position in kSizedTypes.
struct SizedOps {
    size_t size;
    bool (*add)(World&, EntityID, uint32_t seed);
    bool (*remove)(World&, EntityID);
    // -1: no such component; 1: present with the seed's pattern; 0: present, other bytes.
    int (*holds)(const World&, EntityID, uint32_t seed);
};

template <size_t N>
SizedOps OpsOf() {
    return SizedOps{
        N,
        [](World& world, EntityID id, uint32_t seed) { return world.AddComponent(id, Pattern<N>(seed)) != nullptr; },
        [](World& world, EntityID id) { return world.RemoveComponent<Sized<N>>(id); },
        [](const World& world, EntityID id, uint32_t seed) {
            const Sized<N>* stored = world.GetComponent<Sized<N>>(id);
            if (!stored) return -1;
            const Sized<N> expected = Pattern<N>(seed);
            return std::equal(std::begin(stored->bytes), std::end(stored->bytes), std::begin(expected.bytes)) ? 1 : 0;
        }};
}

// Sizes on each side of every way a row move copies an element: whole words, two
// overlapping words, three 16-byte pieces (33 to 48 bytes), 16-byte steps with an overlapping
// last step, and past 64 bytes.
const SizedOps kSizedTypes[] = {OpsOf<1>(),  OpsOf<2>(),  OpsOf<3>(),  OpsOf<4>(),  OpsOf<5>(),  OpsOf<7>(),
                                OpsOf<8>(),  OpsOf<12>(), OpsOf<13>(), OpsOf<16>(), OpsOf<17>(), OpsOf<24>(),
                                OpsOf<31>(), OpsOf<32>(), OpsOf<33>(), OpsOf<40>(), OpsOf<48>(), OpsOf<49>(),
                                OpsOf<64>(), OpsOf<65>(), OpsOf<100>()};
constexpr size_t kSizedTypeCount = std::size(kSizedTypes);

struct SizedStep {
    bool add = true;
    size_t type = 0;
    size_t entity = 0;
};

std::vector<SizedStep> RunsOfOneType(size_t entities, bool backward) {
    std::vector<SizedStep> steps;
    for (bool add : {true, false})
        for (size_t type = 0; type < kSizedTypeCount; ++type)
            for (size_t n = 0; n < entities; ++n) steps.push_back({add, type, backward ? entities - 1 - n : n});
    return steps;
}

std::vector<SizedStep> TypesInTurn(size_t entities) {
    std::vector<SizedStep> steps;
    for (bool add : {true, false})
        for (size_t n = 0; n < entities; ++n)
            for (size_t type = 0; type < kSizedTypeCount; type += 3) steps.push_back({add, type, n});
    return steps;
}

std::vector<SizedStep> RandomSteps(size_t entities, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<SizedStep> steps;
    for (int i = 0; i < 3000; ++i) {
        // Runs of the same change, as a system makes them, between single changes.
        const bool add = random() % 2 == 0;
        const size_t type = random() % kSizedTypeCount;
        const size_t run = random() % 4 == 0 ? 1 + random() % 8 : 1;
        const size_t first = random() % entities;
        for (size_t n = 0; n < run; ++n) steps.push_back({add, type, (first + n) % entities});
    }
    return steps;
}

} // namespace

// Adds and removes components of many sizes in runs (every row move after the first takes the
// remembered edge inline) and in mixes (each takes the edge lists), holes in the middle and at
// the last row, and checks every byte of every entity against a plain model after each step.
TEST(EntityWorldModel, RowMovesKeepEveryByteOfComponentsOfEverySize) {
    constexpr size_t kEntities = 37; // more than one table growth
    const struct {
        const char* name;
        std::vector<SizedStep> steps;
    } cases[] = {
        {"runs of one type, first entity first", RunsOfOneType(kEntities, false)},
        {"runs of one type, last entity first", RunsOfOneType(kEntities, true)},
        {"types in turn per entity", TypesInTurn(kEntities)},
        {"random runs and changes, seed 7", RandomSteps(kEntities, 7)},
        {"random runs and changes, seed 8", RandomSteps(kEntities, 8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        World world;
        std::vector<EntityID> ids;
        // model[entity][type]: the seed of the stored pattern, 0 for none.
        std::vector<std::array<uint32_t, kSizedTypeCount>> model(kEntities);
        for (size_t n = 0; n < kEntities; ++n) {
            ids.push_back(world.CreateEntity());
            model[n].fill(0);
        }
        uint32_t nextSeed = 1;
        for (size_t s = 0; s < c.steps.size(); ++s) {
            const SizedStep& step = c.steps[s];
            const SizedOps& ops = kSizedTypes[step.type];
            uint32_t& held = model[step.entity][step.type];
            if (step.add) {
                held = nextSeed++;
                ASSERT_TRUE(ops.add(world, ids[step.entity], held)) << "step " << s;
            } else {
                ASSERT_EQ(ops.remove(world, ids[step.entity]), held != 0) << "step " << s;
                held = 0;
            }
            for (size_t n = 0; n < kEntities; ++n)
                for (size_t type = 0; type < kSizedTypeCount; ++type) {
                    const uint32_t seed = model[n][type];
                    ASSERT_EQ(kSizedTypes[type].holds(world, ids[n], seed), seed ? 1 : -1)
                        << "step " << s << ", entity " << n << ", component of " << kSizedTypes[type].size
                        << " bytes";
                }
        }
        EXPECT_EQ(world.LiveCount(), static_cast<int32_t>(kEntities));
    }
}

// A remove edge is made by a remove or as the way back of an add, first or after other edges out
// of the same archetype, and the type it removes may be any column of the set. Along every such
// edge the entity keeps every other component's bytes, and so does the entity moved into its row.
TEST(EntityWorldModel, RemoveEdgesKeepEveryOtherColumnWhereverTheRemovedOneSits) {
    constexpr size_t kEntities = 9;
    const SizedOps ops[] = {OpsOf<3>(), OpsOf<40>(), OpsOf<12>(), OpsOf<100>()};
    constexpr size_t kTypes = std::size(ops);
    for (const bool viaAdds : {false, true})
        for (size_t first = 0; first < kTypes; ++first) {
            SCOPED_TRACE(std::string(viaAdds ? "built by adds" : "created whole") + ", first removed type " +
                         std::to_string(first));
            World world;
            std::vector<EntityID> ids;
            // seeds[entity][type]: the seed of the stored pattern, 0 for none.
            std::vector<std::array<uint32_t, kTypes>> seeds(kEntities);
            for (size_t n = 0; n < kEntities; ++n) {
                for (size_t t = 0; t < kTypes; ++t) seeds[n][t] = static_cast<uint32_t>(n * kTypes + t + 1);
                if (viaAdds) {
                    ids.push_back(world.CreateEntity());
                    for (size_t t = 0; t < kTypes; ++t) ASSERT_TRUE(ops[t].add(world, ids.back(), seeds[n][t]));
                } else {
                    ids.push_back(world.CreateEntityWith(Pattern<3>(seeds[n][0]), Pattern<40>(seeds[n][1]),
                                                         Pattern<12>(seeds[n][2]), Pattern<100>(seeds[n][3])));
                }
            }
            // Each type in turn from every other entity, the entities at even positions first: the
            // later types leave the full set along edges made after the first one's.
            for (size_t k = 0; k < kTypes; ++k) {
                const size_t type = (first + k) % kTypes;
                for (size_t n = k % 2; n < kEntities; n += 2) {
                    ASSERT_TRUE(ops[type].remove(world, ids[n]));
                    seeds[n][type] = 0;
                    for (size_t m = 0; m < kEntities; ++m)
                        for (size_t t = 0; t < kTypes; ++t)
                            ASSERT_EQ(ops[t].holds(world, ids[m], seeds[m][t]), seeds[m][t] ? 1 : -1)
                                << "type " << type << " removed from entity " << n << "; entity " << m
                                << ", component of " << ops[t].size << " bytes";
                }
            }
        }
}
