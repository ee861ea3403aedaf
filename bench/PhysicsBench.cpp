// The physics world against a plain Bullet world stepping the same scene the way Bullet's own
// demos do (default collision set-up, dynamic-tree broad phase, sequential-impulse solver,
// motion states, stepSimulation at 60 Hz). Both are timed in the same iteration.
//   bodies_per_ms_ratio = ours / plain (goal: at least 0.9)
//   world_ms            = one step of ours (goal with 1,000 active boxes: at most 2 ms)
//   rays_per_ms_ratio   = ours / bare rayTest (goal: at least 0.9)
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>
#include <btBulletDynamicsCommon.h>

#include "core/EventBus.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"

namespace {

using nyra::physics::BodyDesc;
using nyra::physics::PhysicsSettings;
using nyra::physics::PhysicsWorld;

constexpr float kStep = 1.0f / 60.0f;
// Half the edge of a box in metres, so each box is 0.5 m wide.
constexpr float kHalf = 0.25f;

// Runs f once and returns the elapsed wall time in nanoseconds; steady_clock is used because it
// cannot jump when the system time is adjusted.
template <typename F>
double TimeNs(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
}

// Where the boxes start: a loose column over a 40 m ground, so they fall and pile up.
std::vector<btVector3> BoxPositions(int count) {
    std::vector<btVector3> positions;
    const int side = 16;
    for (int i = 0; i < count; ++i) {
        // Fills layers of 16 x 16, x first, then z, then y. Box 300 gets x = 12, z = 18 % 16 = 2
        // and y = 300 / 256 = 1, which places it at (2.4, 1.2, -3.6). The 0.6 m and 0.7 m spacings
        // exceed the 0.5 m box edge, so no two boxes overlap at the start.
        const int x = i % side, z = (i / side) % side, y = i / (side * side);
        positions.emplace_back((x - side / 2) * 0.6f, 0.5f + y * 0.7f, (z - side / 2) * 0.6f);
    }
    return positions;
}

// The peer: Bullet as its demos use it.
struct PlainBullet {
    explicit PlainBullet(const std::vector<btVector3>& boxes, bool dynamic = true) {
        world.setGravity(btVector3(0, -9.81f, 0));
        ground.setMargin(0.05f);
        // The ground is 0.5 m in half height, so a centre at -0.5 puts its top face at y = 0. Mass
        // 0 makes a body static in Bullet.
        AddBody(&ground, 0.0f, btVector3(0, -0.5f, 0));
        bodies.back()->setFriction(0.2f); // as our static bodies
        box.setMargin(0.05f);
        btVector3 inertia(0, 0, 0);
        // Density 1000 times the box volume: 1000 * 8 * 0.25^3 = 125 kg. With dynamic false the
        // mass and inertia stay 0 and the boxes are static.
        const float mass = dynamic ? 1000.0f * 8 * kHalf * kHalf * kHalf : 0.0f;
        if (dynamic) box.calculateLocalInertia(mass, inertia);
        for (const btVector3& p : boxes) AddBody(&box, mass, p, inertia);
    }
    // The bodies are declared after the world and so are destroyed before it; they must leave it
    // first, or the world's destructor would reach freed bodies.
    ~PlainBullet() {
        for (auto& body : bodies) world.removeRigidBody(body.get());
    }
    void AddBody(btCollisionShape* shape, float mass, const btVector3& p, const btVector3& inertia = btVector3(0, 0, 0)) {
        // The body keeps a raw pointer to its motion state. Holding each state through a
        // unique_ptr keeps its address fixed while the vector grows.
        states.push_back(std::make_unique<btDefaultMotionState>(btTransform(btQuaternion::getIdentity(), p)));
        btRigidBody::btRigidBodyConstructionInfo info(mass, states.back().get(), shape, inertia);
        bodies.push_back(std::make_unique<btRigidBody>(info));
        world.addRigidBody(bodies.back().get());
    }

    // Declaration order matters down to the world: it holds pointers to these four objects, so
    // they must be built before it and destroyed after it.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world{&dispatcher, &broadphase, &solver, &configuration};
    btBoxShape ground{btVector3(20, 0.5f, 20)};
    // One shape is shared by all the boxes, which is why its inertia is computed only once.
    btBoxShape box{btVector3(kHalf, kHalf, kHalf)};
    std::vector<std::unique_ptr<btDefaultMotionState>> states;
    std::vector<std::unique_ptr<btRigidBody>> bodies;
};

// Mirrors the peer's scene: the same ground slab and the same box positions and sizes. The ground
// uses motion type 0, and passing 0 for the boxes as well pairs with the peer's dynamic = false.
std::unique_ptr<PhysicsWorld> OurWorld(const std::vector<btVector3>& boxes, uint8_t motion = 2) {
    auto world = std::make_unique<PhysicsWorld>();
    world->Init(PhysicsSettings{});
    BodyDesc ground;
    ground.shapeType = 1;
    ground.motionType = 0;
    ground.halfExtents = {20, 0.5f, 20};
    world->AddBody(ground, {0, -0.5f, 0}, glm::quat(1, 0, 0, 0));
    BodyDesc box;
    box.shapeType = 1;
    box.motionType = motion;
    box.halfExtents = {kHalf, kHalf, kHalf};
    // The peer's body defaults: the shape's own mass, no bounce, no damping.
    box.mass = 0.0f;
    box.restitution = 0.0f;
    box.linearDamping = 0.0f;
    box.angularDamping = 0.0f;
    for (const btVector3& p : boxes) world->AddBody(box, {p.x(), p.y(), p.z()}, glm::quat(1, 0, 0, 0));
    return world;
}

void BM_StepBoxes(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<btVector3> boxes = BoxPositions(count);
    std::unique_ptr<PhysicsWorld> ours = OurWorld(boxes);
    PlainBullet plain(boxes);
    double oursNs = 0.0, plainNs = 0.0;
    for (auto _ : state) {
        const double a = TimeNs([&] { ours->Step(kStep); });
        // kStep equals Bullet's default fixed time step, so each call advances exactly one
        // substep.
        const double b = TimeNs([&] { plain.world.stepSimulation(kStep); });
        // Manual time reports only our step as the benchmark's time; the peer's time appears only
        // in the counters.
        state.SetIterationTime(a * 1e-9);
        oursNs += a;
        plainNs += b;
        // Nothing dispatches the contact events here.
        nyra::core::EventBus::Get().Clear();
    }
    const double steps = static_cast<double>(state.iterations());
    // Nanoseconds per step, then milliseconds: 240e6 ns over 120 steps gives 2 ms, and 1,000 boxes
    // then make 500 bodies per ms.
    state.counters["world_ms"] = oursNs / steps / 1e6;
    state.counters["plain_ms"] = plainNs / steps / 1e6;
    state.counters["bodies_per_ms"] = count / (oursNs / steps / 1e6);
    state.counters["plain_bodies_per_ms"] = count / (plainNs / steps / 1e6);
    // The body and step counts cancel out of the two rates, leaving the inverse ratio of the
    // times; above 1 means ours is faster.
    state.counters["bodies_per_ms_ratio"] = oursNs > 0.0 ? plainNs / oursNs : 0.0;
}
// Two seconds of falling and piling up: the boxes stay awake throughout.
BENCHMARK(BM_StepBoxes)->Arg(1000)->Arg(5000)->Iterations(120)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_CastRays(benchmark::State& state) {
    const std::vector<btVector3> boxes = BoxPositions(1000);
    // The boxes are fixed in both worlds and neither world is stepped, so every iteration casts
    // against the same starting grid.
    std::unique_ptr<PhysicsWorld> ours = OurWorld(boxes, 0);
    PlainBullet plain(boxes, false);
    // The fixed seed gives the same rays on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> spread(-6.0f, 6.0f);
    struct Ray {
        glm::vec3 origin, direction;
    };
    std::vector<Ray> rays(4096);
    // Rays start at y = 20, above the top box layer, and end at y = -20. They cross y = 0 halfway,
    // at most 6 + 6 / 2 = 9 m from the centre on either axis, which is inside the ground's 20 m
    // half extent.
    for (Ray& r : rays) r = {{spread(random), 20.0f, spread(random)}, {spread(random), -40.0f, spread(random)}};
    nyra::physics::PhysicsSystem& system = *ours->GetPhysicsSystem();
    double oursNs = 0.0, plainNs = 0.0;
    size_t hitsOurs = 0, hitsPlain = 0;
    for (auto _ : state) {
        const double a = TimeNs([&] {
            for (const Ray& r : rays) hitsOurs += system.CastRay(r.origin, r.direction).has_value();
        });
        const double b = TimeNs([&] {
            for (const Ray& r : rays) {
                const btVector3 from(r.origin.x, r.origin.y, r.origin.z);
                const btVector3 to = from + btVector3(r.direction.x, r.direction.y, r.direction.z);
                // A new callback is needed for each ray, since it carries the closest hit fraction
                // found so far and would cut later rays short.
                btCollisionWorld::ClosestRayResultCallback closest(from, to);
                plain.world.rayTest(from, to, closest);
                hitsPlain += closest.hasHit();
            }
        });
        state.SetIterationTime(a * 1e-9);
        oursNs += a;
        plainNs += b;
    }
    // Using the hit counts keeps the compiler from dropping the casts as dead work.
    benchmark::DoNotOptimize(hitsOurs + hitsPlain);
    const double casts = static_cast<double>(state.iterations()) * static_cast<double>(rays.size());
    state.counters["rays_per_ms"] = casts / (oursNs / 1e6);
    state.counters["plain_rays_per_ms"] = casts / (plainNs / 1e6);
    state.counters["rays_per_ms_ratio"] = oursNs > 0.0 ? plainNs / oursNs : 0.0;
}
BENCHMARK(BM_CastRays)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
