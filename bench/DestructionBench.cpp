// Fracture and destruction, each against a peer timed in the same iteration:
//   BM_DebrisStep/N       one fixed step of the entity world (bodies for pending debris, the
//                         physics step, FractureUpdate) with N debris of r.fracture.test on a
//                         ground, against a plain Bullet world with the same boxes stepped the
//                         way Bullet's demos do (motion states, stepSimulation at 60 Hz):
//                         bodies_per_ms_ratio = ours / plain (goal: at least 0.9)
//   BM_Fracture1000       one Scatter fracture into 1,000 pieces: fracture_ms
//   BM_DestructTest          one whole r.destruct.test (clear, build, split, spawn, detonate): destruct_ms
//   BM_FractureUpdate     "FractureUpdate" over 10,000 debris entities against the same work in a
//                         plain World::Each loop: entities_per_ms_ratio = ours / plain (goal: at
//                         least 0.9)
#include <algorithm>
#include <chrono>
#include <string>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "core/EventBus.h"
#include "physics/DestructibleManager.h"
#include "physics/DestructionSystem.h"
#include "physics/DestructionTestCommands.h"
#include "physics/FractureManager.h"
#include "physics/FractureSystem.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "world/Components.h"
#include "world/World.h"

namespace {

using namespace nyra;
using nyra::physics::BodyDesc;

constexpr float kStep = 1.0f / 60.0f;

template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

std::vector<std::string> DebrisArgs(int count) { return {"0", "8", "0", std::to_string(count)}; }

// The peer: Bullet as its demos use it, with the debris' boxes, masses, materials and
// velocities, on a ground like ours.
struct PlainBullet {
    explicit PlainBullet(const std::vector<RigidBody>& bodies, const std::vector<Transform>& placements) {
        world.setGravity(btVector3(0, -9.81f, 0));
        ground.setMargin(0.05f);
        Add(&ground, 0.0f, btVector3(0, -0.5f, 0), btVector3(0, 0, 0), 0.2f, 0.0f, 0.0f);
        for (size_t i = 0; i < bodies.size(); ++i) {
            const RigidBody& b = bodies[i];
            auto box = std::make_unique<btBoxShape>(btVector3(b.halfExtents.x, b.halfExtents.y, b.halfExtents.z));
            box->setMargin(std::min({0.05f, b.halfExtents.x, b.halfExtents.y, b.halfExtents.z}));
            const glm::vec3& p = placements[i].position;
            Add(box.get(), b.mass, btVector3(p.x, p.y, p.z),
                btVector3(b.initialVelocity.x, b.initialVelocity.y, b.initialVelocity.z), b.friction, b.restitution,
                b.linearDamping);
            shapes.push_back(std::move(box));
        }
    }
    ~PlainBullet() {
        for (auto& body : rigid) world.removeRigidBody(body.get());
    }
    void Add(btCollisionShape* shape, float mass, const btVector3& p, const btVector3& v, float friction, float restitution,
             float damping) {
        btVector3 inertia(0, 0, 0);
        if (mass > 0.0f) shape->calculateLocalInertia(mass, inertia);
        states.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), p)));
        btRigidBody::btRigidBodyConstructionInfo info(mass, states.back().get(), shape, inertia);
        info.m_friction = friction;
        info.m_restitution = restitution;
        info.m_linearDamping = damping;
        info.m_angularDamping = damping;
        rigid.push_back(std::make_unique<btRigidBody>(info));
        rigid.back()->setLinearVelocity(v);
        world.addRigidBody(rigid.back().get());
    }

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btBoxShape ground{btVector3(20, 0.5f, 20)};
    std::vector<std::unique_ptr<btBoxShape>> shapes;
    std::vector<std::unique_ptr<btDefaultMotionState>> states;
    std::vector<std::unique_ptr<btRigidBody>> rigid;
};

void BM_DebrisStep(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    physics::PhysicsWorld physics;
    physics.Init(physics::PhysicsSettings{});
    core::World world;
    physics::RegisterPhysicsSystems(world, &physics);
    physics::FractureManager fracture;
    physics::fracture_system::Register(world, fracture);
    BodyDesc ground;
    ground.shapeType = 1;
    ground.motionType = 0;
    ground.halfExtents = {20, 0.5f, 20};
    physics.AddBody(ground, {0, -0.5f, 0}, glm::quat(1, 0, 0, 0));
    physics::FractureTestCommand command;
    command.Execute(&world, &fracture, DebrisArgs(count));
    std::vector<RigidBody> bodies;
    std::vector<Transform> placements;
    world.Each<RigidBody, Transform>([&](EntityID, RigidBody& b, Transform& t) {
        bodies.push_back(b);
        placements.push_back(t);
    });
    PlainBullet plain(bodies, placements);
    // The first step makes the bodies; both sides start stepping from there.
    world.RunSystems(kStep);
    plain.world.stepSimulation(kStep);
    double oursNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { world.RunSystems(kStep); });
        const double b = TimeNs([&] { plain.world.stepSimulation(kStep); });
        state.SetIterationTime(a * 1e-9);
        oursNs += a;
        plainNs += b;
        core::EventBus::Get().Clear();
    }
    const double steps = static_cast<double>(state.iterations());
    state.counters["step_ms"] = oursNs / steps / 1e6;
    state.counters["plain_ms"] = plainNs / steps / 1e6;
    state.counters["bodies_per_ms"] = count / (oursNs / steps / 1e6);
    state.counters["plain_bodies_per_ms"] = count / (plainNs / steps / 1e6);
    state.counters["bodies_per_ms_ratio"] = oursNs > 0.0 ? plainNs / oursNs : 0.0;
}
// Two seconds of flying, landing and settling.
BENCHMARK(BM_DebrisStep)->Arg(24)->Arg(100)->Arg(4096)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Fracture1000(benchmark::State& state) {
    physics::FractureManager fracture;
    physics::FractureSettings settings;
    settings.pattern = physics::FracturePattern::Scatter;
    settings.pieceCount = 1000;
    settings.force = 4.0f;
    double ns = 0.0;
    size_t pieces = 0;
    for (auto _ : state) {
        ns += TimeNs([&] { pieces += fracture.Fracture(settings, {0, 8, 0}, {1, 1, 1}, {0, 8, 0}, {0, 1, 0}).pieces.size(); });
    }
    benchmark::DoNotOptimize(pieces);
    state.counters["fracture_ms"] = ns / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_Fracture1000)->Unit(benchmark::kMicrosecond);

void BM_DestructTest(benchmark::State& state) {
    physics::PhysicsWorld physics;
    physics.Init(physics::PhysicsSettings{});
    core::World world;
    gameplay::DestructibleManager destructible(&world, &physics);
    double ns = 0.0;
    for (auto _ : state) {
        ns += TimeNs([&] { benchmark::DoNotOptimize(physics::ExecuteDestructTest(&world, &destructible, {})); });
    }
    state.counters["destruct_ms"] = ns / static_cast<double>(state.iterations()) / 1e6;
}
BENCHMARK(BM_DestructTest)->Unit(benchmark::kMicrosecond);

void BM_FractureUpdate(benchmark::State& state) {
    constexpr int kCount = 10000;
    core::World world;
    physics::FractureManager fracture;
    physics::fracture_system::Register(world, fracture);
    // The debris as the command spawns it, 4,096 at a time, kept.
    for (int made = 0; made < kCount;) {
        const int batch = std::min(4096, kCount - made);
        physics::FractureTestCommand spawner;
        spawner.Execute(&world, &fracture, DebrisArgs(batch));
        made += batch;
    }
    world.RunSystems(kStep);
    double oursNs = 0.0, plainNs = 0.0;
    size_t expired = 0;
    bool oursFirst = true;
    auto plainLoop = [&] {
        std::vector<EntityID> kill;
        world.Each<FractureDebris>([&](EntityID id, FractureDebris& d) {
            d.age += kStep;
            if (d.lifetime > 0.0f && d.age >= d.lifetime) kill.push_back(id);
        });
        expired += kill.size();
    };
    for (auto _ : state) {
        // Turns at going first, so neither side always finds the other's data in the cache.
        double a = 0.0, b = 0.0;
        if (oursFirst) {
            a = TimeNs([&] { world.RunSystems(kStep); });
            b = TimeNs(plainLoop);
        } else {
            b = TimeNs(plainLoop);
            a = TimeNs([&] { world.RunSystems(kStep); });
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(a * 1e-9);
        oursNs += a;
        plainNs += b;
    }
    benchmark::DoNotOptimize(expired);
    const double steps = static_cast<double>(state.iterations());
    state.counters["update_ms"] = oursNs / steps / 1e6;
    state.counters["plain_ms"] = plainNs / steps / 1e6;
    state.counters["entities_per_ms_ratio"] = oursNs > 0.0 ? plainNs / oursNs : 0.0;
}
BENCHMARK(BM_FractureUpdate)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
