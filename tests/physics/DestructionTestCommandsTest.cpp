// The destruction test commands on a real world with physics: r.fracture.test's debris and its
// arguments, r.destruct.test's Voronoi box and its detonation, clearing, and bad input.
#include "physics/DestructionTestCommands.h"

#include <cmath>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <glm/geometric.hpp>
#include <gtest/gtest.h>

#include "core/EventBus.h"
#include "physics/DestructibleManager.h"
#include "physics/DestructionSystem.h"
#include "physics/FractureManager.h"
#include "physics/FractureSystem.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsSystems.h"
#include "physics/PhysicsWorld.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::physics {
namespace {

using gameplay::DestructibleManager;
using gameplay::DestructibleCollection;
using gameplay::DestructiblePiece;

// Half a unit of the fourth decimal, the precision the expected positions and velocities are
// written in.
constexpr float kGolden = 5e-5f;
constexpr float kPi = 3.14159265358979f;

// Splits on runs of whitespace, so an empty line gives an empty list, which is how the tests call
// a command without arguments.
std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

void ExpectNear(const glm::vec3& actual, const glm::vec3& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Field by field: the record has padding.
void ExpectSameBody(const RigidBody& a, const RigidBody& b) {
    // Compare before the first step: the step gives the record a real body id, and it would then
    // no longer match a freshly made one.
    EXPECT_EQ(a.bodyId, b.bodyId);
    EXPECT_EQ(a.motionType, b.motionType);
    EXPECT_EQ(a.shapeType, b.shapeType);
    EXPECT_EQ(a.radius, b.radius);
    EXPECT_EQ(a.halfExtents, b.halfExtents);
    EXPECT_EQ(a.capsuleRadius, b.capsuleRadius);
    EXPECT_EQ(a.capsuleHalfHeight, b.capsuleHalfHeight);
    EXPECT_EQ(a.convexHullId, b.convexHullId);
    EXPECT_EQ(a.triangleMeshId, b.triangleMeshId);
    EXPECT_EQ(a.offset, b.offset);
    EXPECT_EQ(a.layer, b.layer);
    EXPECT_EQ(a.staticFriction, b.staticFriction);
    EXPECT_EQ(a.friction, b.friction);
    EXPECT_EQ(a.restitution, b.restitution);
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.mass, b.mass);
    EXPECT_EQ(a.linearDamping, b.linearDamping);
    EXPECT_EQ(a.angularDamping, b.angularDamping);
    EXPECT_EQ(a.gravityFactor, b.gravityFactor);
    EXPECT_EQ(a.initialVelocity, b.initialVelocity);
    EXPECT_EQ(a.isTrigger, b.isTrigger);
    // Compared over the whole array, so every byte of it has to agree.
    EXPECT_EQ(std::memcmp(a.physicalMaterial, b.physicalMaterial, sizeof(a.physicalMaterial)), 0);
}

// Runs both commands against one world that also has the physics, fracture and destruction systems
// registered. The commands act at once, while pending bodies and moved transforms need a Tick, so
// a test that checks those has to step first.
class DestructionTestCommands : public ::testing::Test {
protected:
    void SetUp() override {
        core::EventBus::Get().Clear();
        physics.Init(PhysicsSettings{});
        RegisterPhysicsSystems(world, &physics);
        fracture_system::Register(world, fracture);
        gameplay::destruction_system::Register(world, destructible);
    }
    void TearDown() override { core::EventBus::Get().Clear(); }

    std::string Fracture(const std::string& line) { return command.Execute(&world, &fracture, Words(line)); }
    // A free function without state of its own: what it built is kept in the manager, whereas the
    // fracture command remembers its debris in the command object.
    std::string Destruct(const std::string& line) { return ExecuteDestructTest(&world, &destructible, Words(line)); }
    void Tick(int steps) {
        for (int i = 0; i < steps; ++i) world.RunSystems(1.0 / 60.0);
    }
    // The debris of the last call, in spawn order.
    std::vector<Transform> DebrisTransforms() {
        std::vector<Transform> out;
        for (EntityID id : command.Spawned()) out.push_back(*world.GetComponent<Transform>(id));
        return out;
    }
    // Returns copies, because the next Fracture call destroys the entities they come from. The
    // spawned entities must still be alive when this is called.
    std::vector<RigidBody> DebrisBodies() {
        std::vector<RigidBody> out;
        for (EntityID id : command.Spawned()) out.push_back(*world.GetComponent<RigidBody>(id));
        return out;
    }
    // Throws if nothing has been built. Fetch it again after another Destruct call, since that
    // call replaces the collection.
    const DestructibleCollection& Box() { return *destructible.Collections().at(0); }

    PhysicsWorld physics;
    core::World world;
    FractureManager fracture;
    // Holds pointers to the world and the physics world, so it is declared after both and
    // destroyed before them. It is constructed before SetUp initialises the physics.
    DestructibleManager destructible{&world, &physics};
    // One command object lasts the whole test, so a later call can find and remove the debris of
    // an earlier one.
    FractureTestCommand command;
};

// ---- r.fracture.test -------------------------------------------------------------------------

TEST_F(DestructionTestCommands, FractureWithoutArgumentsSpawnsTwentyFourDebrisAboveTheOrigin) {
    fracture.seed = 5; // the command sets the seed itself
    EXPECT_EQ(Fracture(""), "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)");
    ASSERT_EQ(command.Spawned().size(), 24u);
    // The 5 set above is overwritten, which is what makes the golden values below independent of
    // the manager's earlier seed.
    EXPECT_EQ(fracture.seed, 1337u);
    const EntityID first = command.Spawned()[0];
    const Transform& t = *world.GetComponent<Transform>(first);
    // The first piece of the same seeded call that the fracture manager's own test checks, there
    // relative to the box: 8 + 0.1211 = 8.1211 in height.
    ExpectNear(t.position, {-0.6826f, 8.1211f, -0.4760f}, kGolden);
    // The scale is the full edge, twice the half extent of 0.2522. Doubling also doubles the
    // rounding error, hence the wider tolerance.
    ExpectNear(t.scale, glm::vec3(0.5044f), 1e-4f);
    EXPECT_EQ(t.rotation, glm::quat(1, 0, 0, 0));

    const MeshComponent& mesh = *world.GetComponent<MeshComponent>(first);
    EXPECT_EQ(mesh.meshID, 0u);
    EXPECT_EQ(mesh.materialID, 0u);
    EXPECT_TRUE(mesh.visible);
    EXPECT_TRUE(mesh.useLightmap);
    MaterialParams expectedMaterial;
    expectedMaterial.baseColor = {0.85f, 0.5f, 0.25f, 1.0f};
    // Compares the whole record bytewise, so apart from the base colour each field must keep its
    // default.
    EXPECT_EQ(std::memcmp(world.GetComponent<MaterialParams>(first), &expectedMaterial, sizeof(MaterialParams)), 0);

    RigidBody expectedBody;
    expectedBody.shapeType = 1;
    expectedBody.halfExtents = t.scale * 0.5f;
    expectedBody.mass = 1.0f;
    // Copied from the actual body so that the field-by-field comparison covers the rest; the
    // velocity has its own golden check below.
    expectedBody.initialVelocity = world.GetComponent<RigidBody>(first)->initialVelocity;
    ExpectSameBody(*world.GetComponent<RigidBody>(first), expectedBody);
    ExpectNear(expectedBody.initialVelocity, {-2.5266f, 1.6481f, -1.7616f}, kGolden);
    // Marks a body that is described but not yet created. The next step creates it and takes the
    // mark off.
    EXPECT_TRUE(world.HasComponent<RigidBodyPending>(first));
    const FractureDebris& debris = *world.GetComponent<FractureDebris>(first);
    // A lifetime of 0 means no expiry, which the 300 steps at the end of this test bear out.
    EXPECT_EQ(debris.lifetime, 0.0f);
    EXPECT_EQ(debris.age, 0.0f);
    EXPECT_EQ(debris.reserved, 0u);

    // The next step gives every piece its dynamic box and its velocity.
    Tick(1);
    for (EntityID id : command.Spawned()) {
        const RigidBody& body = *world.GetComponent<RigidBody>(id);
        ASSERT_NE(body.bodyId, kNoBody);
        EXPECT_FALSE(world.HasComponent<RigidBodyPending>(id));
        // The mass given in the record is used exactly as it is, not worked out from the size of
        // the box.
        EXPECT_EQ(physics.GetBodyProperties(body.bodyId)->mass, 1.0f);
    }
    // Debris never expires by itself.
    Tick(300);
    EXPECT_EQ(world.LiveCount(), 24);
}

TEST_F(DestructionTestCommands, TwoCallsSpawnIdenticalDebrisAndTheSecondRemovesTheFirst) {
    Fracture("0 8 0");
    const std::vector<EntityID> firstIds = command.Spawned();
    // Taken before the ticks, so the later comparison is between two spawn states and not between
    // a moved one and a fresh one.
    const std::vector<Transform> first = DebrisTransforms();
    const std::vector<RigidBody> firstBodies = DebrisBodies();
    // Lets the first debris move and get bodies, so the second call has to repeat itself in a
    // world that has changed.
    Tick(10);
    Fracture("0 8 0");
    for (EntityID id : firstIds) EXPECT_FALSE(world.IsAlive(id));
    EXPECT_EQ(world.LiveCount(), 24);
    const std::vector<Transform> second = DebrisTransforms();
    const std::vector<RigidBody> secondBodies = DebrisBodies();
    ASSERT_EQ(second.size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) {
        // Bit for bit, not within a tolerance: the same seed has to reproduce the same floats.
        EXPECT_EQ(std::memcmp(&first[i], &second[i], sizeof(Transform)), 0) << i;
        EXPECT_EQ(first[i].position, second[i].position);
        EXPECT_EQ(firstBodies[i].initialVelocity, secondBodies[i].initialVelocity);
    }
}

TEST_F(DestructionTestCommands, FractureArgumentsTakeTheirDefaultsAndLimits) {
    struct Case {
        const char* line;
        const char* reply;
        size_t count;
        float speedScale; // 1 for force 4, 0 for force 0
    };
    // Fewer than three numbers leave the whole position at its default. An unreadable or
    // non-finite coordinate or force becomes 0, and so does 1e39, which is too large for a float;
    // 2.5x is read up to the x. A count is held between 1 and 4096, and the reply mentions the
    // clamp only at the upper end. Words after the force are ignored.
    const Case cases[] = {
        {"1 2", "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)", 24, 1.0f},
        {"3 4 5", "r.fracture.test spawned 24 debris fragments at (3.0, 4.0, 5.0)", 24, 1.0f},
        {"0 8 0 0", "r.fracture.test spawned 1 debris fragments at (0.0, 8.0, 0.0)", 1, 1.0f},
        {"0 8 0 -5", "r.fracture.test spawned 1 debris fragments at (0.0, 8.0, 0.0)", 1, 1.0f},
        {"0 8 0 lots", "r.fracture.test spawned 1 debris fragments at (0.0, 8.0, 0.0)", 1, 1.0f},
        {"0 8 0 10 0", "r.fracture.test spawned 10 debris fragments at (0.0, 8.0, 0.0)", 10, 0.0f},
        {"0 8 0 4096", "r.fracture.test spawned 4096 debris fragments at (0.0, 8.0, 0.0)", 4096, 1.0f},
        {"0 8 0 4097", "r.fracture.test spawned 4096 debris fragments at (0.0, 8.0, 0.0) (count clamped to 4096)", 4096, 1.0f},
        {"0 8 0 2000000000", "r.fracture.test spawned 4096 debris fragments at (0.0, 8.0, 0.0) (count clamped to 4096)", 4096, 1.0f},
        {"0 8 0 99999999999999999999999", "r.fracture.test spawned 4096 debris fragments at (0.0, 8.0, 0.0) (count clamped to 4096)", 4096, 1.0f},
        {"nan 8 inf", "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)", 24, 1.0f},
        {"-inf NAN 1e39", "r.fracture.test spawned 24 debris fragments at (0.0, 0.0, 0.0)", 24, 1.0f},
        {"abc 2.5x 0", "r.fracture.test spawned 24 debris fragments at (0.0, 2.5, 0.0)", 24, 1.0f},
        {"0 8 0 24 nan", "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)", 24, 0.0f},
        {"0 8 0 24 inf", "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)", 24, 0.0f},
        {"0 8 0 24 4 extra", "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)", 24, 1.0f},
    };
    // The default call is the yardstick for the velocities of each later case with 24 pieces and
    // force 4.
    Fracture("");
    const std::vector<RigidBody> defaults = DebrisBodies();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(Fracture(c.line), c.reply);
        ASSERT_EQ(command.Spawned().size(), c.count);
        EXPECT_EQ(static_cast<size_t>(world.LiveCount()), c.count) << "the previous call's debris are gone";
        const std::vector<RigidBody> bodies = DebrisBodies();
        for (const RigidBody& body : bodies) {
            ASSERT_TRUE(std::isfinite(body.initialVelocity.x) && std::isfinite(body.initialVelocity.y) &&
                        std::isfinite(body.initialVelocity.z));
        }
        if (c.count == 24 && c.speedScale == 1.0f) {
            // Equal even for the call at (3, 4, 5): pieces are worked out relative to the box, so
            // moving it does not change their velocities.
            for (size_t i = 0; i < 24; ++i) EXPECT_EQ(bodies[i].initialVelocity, defaults[i].initialVelocity);
        }
        if (c.speedScale == 0.0f) {
            // Exactly zero in height too, because the extra upward push is itself a multiple of
            // the force.
            for (const RigidBody& body : bodies) EXPECT_EQ(body.initialVelocity, glm::vec3(0.0f));
        }
        for (EntityID id : command.Spawned()) {
            const Transform& t = *world.GetComponent<Transform>(id);
            // The nan and inf cases would leave non-finite positions here if the arguments went
            // through as read.
            ASSERT_TRUE(std::isfinite(t.position.x) && std::isfinite(t.position.y) && std::isfinite(t.position.z));
        }
    }
}

TEST_F(DestructionTestCommands, FractureClearReportsWhatItRemoved) {
    Fracture("");
    EXPECT_EQ(Fracture("clear"), "r.fracture.test cleared (24 removed)");
    EXPECT_EQ(world.LiveCount(), 0);
    EXPECT_EQ(Fracture("clear"), "r.fracture.test cleared (0 removed)");
    // Only the exact word clears; anything else is a (defaulted) spawn.
    for (const char* line : {"clears", "CLEAR", "cl"}) {
        EXPECT_EQ(Fracture(line), "r.fracture.test spawned 24 debris fragments at (0.0, 8.0, 0.0)") << line;
    }
    // Three spawns came before this, yet only 24 are removed, because each spawn first takes out
    // the debris of the one before.
    EXPECT_EQ(Fracture("clear"), "r.fracture.test cleared (24 removed)");
    // Debris destroyed elsewhere is skipped.
    Fracture("");
    // Destroying an entity directly does not shorten the command's list, so the indices stay valid
    // here and clear must skip the dead ids: 24 - 4 = 20.
    for (int i = 0; i < 4; ++i) world.DestroyEntity(command.Spawned()[static_cast<size_t>(i)]);
    // Only the first word is looked at, so the extra words do not turn this into a spawn.
    EXPECT_EQ(Fracture("clear and more"), "r.fracture.test cleared (20 removed)");
    EXPECT_TRUE(command.Spawned().empty());
    // The bodies of removed debris leave the physics world at the next step.
    Tick(1);
    EXPECT_EQ(physics.GetBodyCount(), 0u);
}

TEST_F(DestructionTestCommands, FractureWithoutAWorldOrManagerSaysSo) {
    EXPECT_EQ(command.Execute(nullptr, &fracture, {}), "no world / fracture manager");
    // The pointers are checked before the words, so even clear gets this reply.
    EXPECT_EQ(command.Execute(&world, nullptr, {"clear"}), "no world / fracture manager");
    EXPECT_EQ(world.LiveCount(), 0);
}

// ---- r.destruct.test ----------------------------------------------------------------------------

// The command's sites made again: MT19937 seeded 1337, each site's z, y, x in turn.
std::vector<glm::vec3> Sites(const glm::vec3& c) {
    std::mt19937 g(1337u);
    // Dropping 8 bits leaves 24, which a float holds exactly, and 16777216 is 2^24, so the bracket
    // lies in [0, 1) and the result in [-1.5, 1.5) before rounding. An output of 2^31 gives 0.5
    // and so 0, the middle of the box.
    auto draw = [&] { return 3.0f * (static_cast<float>(g() >> 8) * (1.0f / 16777216.0f)) - 1.5f; };
    std::vector<glm::vec3> sites(24);
    // One statement per axis fixes the order of the draws. As arguments of a single constructor
    // call they could be evaluated in another order and give different sites.
    for (glm::vec3& s : sites) {
        s.z = draw() + c.z;
        s.y = draw() + c.y;
        s.x = draw() + c.x;
    }
    return sites;
}

// Compares squared distances, which rank the same as distances. The strict less-than keeps the
// lowest index on a tie, and the list must not be empty.
size_t NearestSite(const std::vector<glm::vec3>& sites, const glm::vec3& p) {
    size_t best = 0;
    for (size_t s = 1; s < sites.size(); ++s) {
        if (glm::dot(p - sites[s], p - sites[s]) < glm::dot(p - sites[best], p - sites[best])) best = s;
    }
    return best;
}

TEST_F(DestructionTestCommands, DestructWithoutArgumentsBreaksAllTwentyOneCells) {
    EXPECT_EQ(Destruct(""), "r.destruct.test detonated box at (0.0, 6.0, 0.0): 21 pieces released");
    const DestructibleCollection& box = Box();
    const glm::vec3 c(0.0f, 6.0f, 0.0f);
    EXPECT_EQ(box.origin, c);
    // Six faces with a 4 x 4 grid of corners each. Vertices are not shared across the box's edges,
    // or there would be fewer than 96.
    EXPECT_EQ(box.vertices.size(), 96u);
    // The root with id 0 and 21 cells with ids 1 to 21.
    ASSERT_EQ(box.pieces.size(), 22u);
    std::vector<uint32_t> leaves;
    for (uint32_t id = 1; id <= 21; ++id) leaves.push_back(id);
    EXPECT_EQ(box.leafIds, leaves);
    const DestructiblePiece& root = *box.FindPiece(0);
    EXPECT_TRUE(root.anchored);
    EXPECT_FALSE(root.released);
    // Six faces of 3 x 3 cells with two triangles each. The root keeps the full list although the
    // cells divide the same triangles among them.
    EXPECT_EQ(root.triangles.size(), 108u);

    // Sites 3, 12 and 22 get no triangle: the cells are the other 21 sites in order.
    const std::vector<glm::vec3> sites = Sites(c);
    std::vector<size_t> siteOfCell;
    for (size_t s = 0; s < 24; ++s) {
        // Cell ids run on without gaps while site numbers do not: cell 3 belongs to site 2, cell 4
        // already to site 4 and cell 21 to site 23.
        if (s != 3 && s != 12 && s != 22) siteOfCell.push_back(s);
    }
    size_t triangles = 0, singles = 0;
    for (uint32_t id : box.leafIds) {
        SCOPED_TRACE(id);
        const DestructiblePiece& cell = *box.FindPiece(id);
        triangles += cell.triangles.size();
        for (uint32_t t : cell.triangles) {
            const glm::vec3 centroid =
                (box.vertices[box.indices[3 * t]] + box.vertices[box.indices[3 * t + 1]] + box.vertices[box.indices[3 * t + 2]]) / 3.0f;
            // A triangle belongs to the site nearest its centroid, and cell ids start at 1, hence
            // the id - 1.
            ASSERT_EQ(NearestSite(sites, centroid), siteOfCell[id - 1]);
        }
        // Centres are in world coordinates and stay near the box centre at y = 6; a box corner is
        // about 2.6 m away from it.
        EXPECT_LT(glm::length(cell.center - c), 1.9f);
        EXPECT_TRUE(cell.released);
        const BodyId body = box.physicsProxy.BodyOf(id);
        ASSERT_NE(body, kNoBody);
        EXPECT_EQ(physics.GetBodyProperties(body)->layer, 8);
        // Single-triangle cells are spheres of half a 1 m cell's diagonal.
        if (cell.triangles.size() == 1) {
            ++singles;
            EXPECT_NEAR(cell.radius, 0.7071f, 1e-4f);
            const float r = 0.70710678f;
            EXPECT_NEAR(physics.GetBodyProperties(body)->mass, 1000.0f * 4.0f / 3.0f * kPi * r * r * r, 0.5f);
        }
        // Shown by an entity of the cell's size, with no RigidBody of its own.
        const EntityID entity = box.entityOfPiece.at(id);
        const Transform& t = *world.GetComponent<Transform>(entity);
        EXPECT_EQ(t.position, cell.center);
        // The scale is the cell's radius, with a floor of 0.05 so that a very small cell can still
        // be seen. A single-triangle cell gets about 0.7071.
        EXPECT_EQ(t.scale, glm::vec3(std::max(0.05f, cell.radius)));
        // The body belongs to the collection's proxy. With a RigidBody component as well, the
        // physics systems could make a second body for the same cell.
        EXPECT_FALSE(world.HasComponent<RigidBody>(entity));
        EXPECT_EQ(world.GetComponent<MaterialParams>(entity)->baseColor, glm::vec4(0.62f, 0.62f, 0.68f, 1.0f));
        EXPECT_TRUE(world.GetComponent<MeshComponent>(entity)->visible);
    }
    // Each triangle was matched to its cell above, and the sum shows that the cells together hold
    // as many as the box has.
    EXPECT_EQ(triangles, 108u);
    EXPECT_EQ(singles, 2u);
    // One entity for each cell and none for the root.
    EXPECT_EQ(world.LiveCount(), 21);
    EXPECT_EQ(physics.GetBodyCount(), 21u);
}

TEST_F(DestructionTestCommands, DestructCellsFollowTheirBodiesAndRepeatIdentically) {
    Destruct("");
    std::vector<glm::vec3> firstCenters;
    for (const DestructiblePiece& p : Box().pieces) firstCenters.push_back(p.center);
    Tick(20);
    for (uint32_t id : Box().leafIds) {
        glm::vec3 p(0.0f);
        glm::quat q(1, 0, 0, 0);
        physics.GetBodyTransform(Box().physicsProxy.BodyOf(id), p, q);
        const Transform& t = *world.GetComponent<Transform>(Box().entityOfPiece.at(id));
        // Exact equality holds only if the transforms are copied from the bodies after the physics
        // has stepped within the same tick; copying earlier would leave them one step behind.
        EXPECT_EQ(t.position, p);
        EXPECT_EQ(t.rotation, q);
    }
    // A second call replaces the first: the same cells, bodies and entities, no more.
    EXPECT_EQ(Destruct("0 6 0"), "r.destruct.test detonated box at (0.0, 6.0, 0.0): 21 pieces released");
    // The earlier collection must go along with its entities and bodies. Otherwise there would be
    // two boxes and 42 of each.
    ASSERT_EQ(destructible.Collections().size(), 1u);
    ASSERT_EQ(Box().pieces.size(), firstCenters.size());
    // The cells are built anew from the same seed, so the centres agree exactly even though the
    // first box has fallen in the meantime.
    for (size_t i = 0; i < firstCenters.size(); ++i) EXPECT_EQ(Box().pieces[i].center, firstCenters[i]);
    EXPECT_EQ(world.LiveCount(), 21);
    EXPECT_EQ(physics.GetBodyCount(), 21u);
}

TEST_F(DestructionTestCommands, DestructClearAndItsFixedReplies) {
    // The reply carries no count, unlike that of the fracture command, so it reads the same
    // whether or not a box was there.
    EXPECT_EQ(Destruct("clear"), "r.destruct.test cleared") << "with nothing built";
    // The word is case sensitive. Clear is taken as one argument, too few for a position, so the
    // box appears at the default place.
    EXPECT_EQ(Destruct("Clear"), "r.destruct.test detonated box at (0.0, 6.0, 0.0): 21 pieces released");
    Destruct("");
    EXPECT_EQ(Destruct("clear"), "r.destruct.test cleared");
    EXPECT_TRUE(destructible.Collections().empty());
    EXPECT_EQ(world.LiveCount(), 0);
    // The bodies are gone without a step, because the proxy removes them itself.
    EXPECT_EQ(physics.GetBodyCount(), 0u);
    EXPECT_EQ(ExecuteDestructTest(nullptr, &destructible, {}), "no world / destructible manager");
    EXPECT_EQ(ExecuteDestructTest(&world, nullptr, {}), "no world / destructible manager");
    DestructibleManager noPhysics(&world, nullptr);
    // A manager without a physics world is not the null manager of the replies above: the command
    // runs, reports that nothing was made and leaves no entity behind.
    EXPECT_EQ(ExecuteDestructTest(&world, &noPhysics, {}), "r.destruct.test: fracture produced no pieces");
    EXPECT_EQ(world.LiveCount(), 0);
}

TEST_F(DestructionTestCommands, DestructReadsUnreadableAndNonFiniteNumbersAsZero) {
    // Three words are present, so each is read and becomes 0; the default height of 6 applies only
    // when there are fewer than three.
    EXPECT_EQ(Destruct("nan inf x"), "r.destruct.test detonated box at (0.0, 0.0, 0.0): 21 pieces released");
    EXPECT_EQ(Destruct("1 2"), "r.destruct.test detonated box at (0.0, 6.0, 0.0): 21 pieces released");
    EXPECT_EQ(Destruct("-4 10 2.5"), "r.destruct.test detonated box at (-4.0, 10.0, 2.5): 21 pieces released");
    EXPECT_EQ(Box().origin, glm::vec3(-4.0f, 10.0f, 2.5f));
}

TEST_F(DestructionTestCommands, WithoutAnInitialisedPhysicsWorldCellsBreakButStayPut) {
    // Present but never initialised, which the command treats differently from a null physics
    // pointer: the cells break and get entities, but no bodies.
    PhysicsWorld off;
    DestructibleManager offline(&world, &off);
    EXPECT_EQ(ExecuteDestructTest(&world, &offline, {}), "r.destruct.test detonated box at (0.0, 6.0, 0.0): 21 pieces released");
    const DestructibleCollection& box = *offline.Collections().at(0);
    const Transform before = *world.GetComponent<Transform>(box.entityOfPiece.at(1));
    // A separate world runs only the destruction system bound to this manager. The entities still
    // live in the fixture's world, and with no bodies to follow their transforms have to stay as
    // they were.
    core::World other;
    gameplay::destruction_system::Register(other, offline);
    other.RunSystems(1.0 / 60.0);
    EXPECT_EQ(world.GetComponent<Transform>(box.entityOfPiece.at(1))->position, before.position);
    EXPECT_EQ(box.physicsProxy.BodyOf(1), kNoBody);
    EXPECT_EQ(ExecuteDestructTest(&world, &offline, {"clear"}), "r.destruct.test cleared");
    EXPECT_EQ(world.LiveCount(), 0);
}

} // namespace
} // namespace nyra::physics
