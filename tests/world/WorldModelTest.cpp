// A long random sequence of world operations checked step by step against a plain model.
#include "world/World.h"

#include <map>
#include <optional>
#include <random>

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
