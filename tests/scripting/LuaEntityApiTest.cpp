// The entity, physics, input and maths functions of `nyra` on a real World and physics world.
#include "ScriptTestFixture.h"

#include <cmath>

#include "physics/PhysicsSystem.h"
#include "scripting/ScriptRandom.h"

namespace nyra::scripting::test {
namespace {

using LuaEntityApi = ScriptFixture;

// The physics body is not made here: the entity carries RigidBodyPending, and bodyId is usable
// once Step() has run. The tests use motion type 0 for static, 1 for kinematic and 2 for dynamic
// bodies.
EntityID MakeBody(core::World& world, uint8_t motionType, glm::vec3 position, uint8_t shape = 0,
                  glm::vec3 half = glm::vec3(0.5f)) {
    RigidBody body;
    body.motionType = motionType;
    body.shapeType = shape;
    body.halfExtents = half;
    Transform t;
    t.position = position;
    return world.CreateEntityWith(t, body, RigidBodyPending{});
}

// Lua holds an entity as generation * 2^32 + index, so {5, 1} is 2^32 + 5, while a bare 5 has
// generation 0 and names nothing alive.
TEST_F(LuaEntityApi, EntityNumbersAreRangeCheckedBeforeBecomingIds) {
    for (int i = 0; i < 6; ++i) world.CreateEntity();
    const EntityID fifth{5, 1};
    ASSERT_TRUE(world.IsAlive(fifth));
    const EntityID dead = world.CreateEntity();
    world.DestroyEntity(dead);
    struct Case {
        std::string number;
        const char* alive;
    };
    // A fraction is cut off, so 5.9 still finds index 5. NaN, the infinities, negatives and 2^64
    // or more have no unsigned 64-bit value and must be refused before the conversion.
    const Case cases[] = {
        {"2^32 + 5", "true"},   {"2^32 + 5.9", "true"}, {"5", "false"},        {"-1", "false"},
        {"0/0", "false"},       {"1/0", "false"},       {"-1/0", "false"},     {"1e300", "false"},
        {"2^64", "false"},      {"2^64 - 2^12", "false"}, {Number(dead), "false"},
        // Generation 2^32 + 1 wraps to 1 if converted unchecked: entity {0, 1}, which lives.
        {"2^64 + 2^32", "false"},
    };
    for (const Case& c : cases) EXPECT_EQ(Eval("nyra.isAlive(" + c.number + ")"), c.alive) << c.number;
    // This entity is alive but has no Transform; its position reads as zero instead of raising an
    // error.
    EXPECT_EQ(Eval("nyra.getPosition(2^32 + 5.9) == 0"), "true");
    EXPECT_FALSE(Run("nyra.isAlive('entity')")) << "a non-number is Lua's argument error";
    EXPECT_NE(engine.GetLastError().find("bad argument #1 to 'isAlive'"), std::string::npos) << engine.GetLastError();
}

TEST_F(LuaEntityApi, CreateEntityGivesATransformAtTheOrigin) {
    // The format's %g fails on nil, so one logged line shows that position, rotation and scale
    // came back as numbers. Lua sees a quaternion as x, y, z, w, hence 0 0 0 1 for no turn.
    ASSERT_TRUE(Run(R"(
        local e = nyra.createEntity()
        local x, y, z = nyra.getPosition(e)
        local qx, qy, qz, qw = nyra.getRotation(e)
        local sx, sy, sz = nyra.getScale(e)
        nyra.log(string.format("%s %g %g %g | %g %g %g %g | %g %g %g | %s", tostring(e >= 2^32), x, y, z, qx, qy, qz,
                               qw, sx, sy, sz, tostring(nyra.getName(e))))
    )"));
    EXPECT_EQ(LastLua(), "true 0 0 0 | 0 0 0 1 | 1 1 1 | nil");
    EXPECT_EQ(world.LiveCount(), 1);
    SetWorld(nullptr);
    EXPECT_EQ(Eval("nyra.createEntity()"), "nil");
    EXPECT_EQ(Eval("select('#', nyra.getPosition(2^32))"), "3");
    SetWorld(&world);
}

TEST_F(LuaEntityApi, SetRotationStoresTheNumbersAndGivesBodiesAUnitRotation) {
    const EntityID statik = MakeBody(world, 0, {0, 0, 0});
    const EntityID dynamic = MakeBody(world, 2, {5, 0, 0});
    // The bodies come into being in this step; before it there would be no bodyId to ask about.
    Step();
    for (const EntityID id : {statik, dynamic}) {
        // (0, 0, 0, 2) has length 2. The Transform keeps the 2 as written, while the body must get
        // the unit quaternion with w = 1.
        ASSERT_TRUE(Run("nyra.setRotation(" + Number(id) + ", 0, 0, 0, 2)"));
        const Transform* t = world.GetComponent<Transform>(id);
        EXPECT_EQ(t->rotation.w, 2.0f);
        EXPECT_EQ(Eval("select(4, nyra.getRotation(" + Number(id) + "))"), "2");
        glm::vec3 position;
        // Starting from zeros makes the checks fail if GetBodyTransform writes nothing.
        glm::quat rotation(0.0f, 0.0f, 0.0f, 0.0f);
        physics.GetBodyTransform(world.GetComponent<RigidBody>(id)->bodyId, position, rotation);
        EXPECT_NEAR(rotation.w, 1.0f, 1e-6f);
        EXPECT_NEAR(glm::length(glm::vec4(rotation.x, rotation.y, rotation.z, rotation.w)), 1.0f, 1e-6f);
    }
}

TEST_F(LuaEntityApi, SetPositionTeleportsAndStopsDynamicBodiesButNotKinematicOnes) {
    const EntityID dynamic = MakeBody(world, 2, {0, 5, 0});
    const EntityID kinematic = MakeBody(world, 1, {3, 5, 0});
    Step();
    const physics::BodyId body = world.GetComponent<RigidBody>(dynamic)->bodyId;
    // A known velocity is set first, so that the turn has something to keep and the teleport
    // something to clear.
    physics.GetPhysicsSystem()->SetLinearVelocity(body, {1, 2, 3});
    ASSERT_TRUE(Run("nyra.setRotation(" + Number(dynamic) + ", 0, 0, 0, 1)"));
    EXPECT_NEAR(physics.GetPhysicsSystem()->GetLinearVelocity(body).z, 3.0f, 1e-4f) << "a turn keeps velocity";
    ASSERT_TRUE(Run("nyra.setPosition(" + Number(dynamic) + ", 10, 20, 30)"));
    EXPECT_EQ(physics.GetPhysicsSystem()->GetLinearVelocity(body), glm::vec3(0.0f));
    glm::vec3 position;
    glm::quat rotation;
    physics.GetBodyTransform(body, position, rotation);
    EXPECT_EQ(position, glm::vec3(10, 20, 30));

    const physics::BodyId kinematicBody = world.GetComponent<RigidBody>(kinematic)->bodyId;
    ASSERT_TRUE(Run("nyra.setPosition(" + Number(kinematic) + ", 7, 7, 7)"));
    EXPECT_EQ(world.GetComponent<Transform>(kinematic)->position, glm::vec3(7, 7, 7));
    physics.GetBodyTransform(kinematicBody, position, rotation);
    EXPECT_EQ(position, glm::vec3(3, 5, 0)) << "a kinematic body follows its Transform in the step, not here";
}

TEST_F(LuaEntityApi, GetParamReadsTypedValuesFromTheScriptParams) {
    // Entries are split at ';' and blanks around key and value are dropped. The first of two equal
    // keys wins, so speed is 4.5 and not 9. An entry without '=' counts as missing, one with an
    // empty value gives "", and 0x10 reads as 16.
    const EntityID e = SpawnScripted("", " speed = 4.5 ;fast=true;name=door;speed=9;broken;empty=  ;n=0x10;");
    const std::string id = Number(e);
    struct Case {
        const char* key;
        const char* expected;
    };
    const Case cases[] = {
        {"speed", "number 4.5"}, {"fast", "boolean true"}, {"name", "string door"}, {"broken", "string dflt"},
        {"empty", "string "},    {"n", "number 16"},       {"missing", "string dflt"},
    };
    for (const Case& c : cases) {
        // The type is joined in front of the text because tostring alone would not tell the
        // boolean true from the string 'true'.
        EXPECT_EQ(Eval("type(nyra.getParam(" + id + ", '" + c.key + "', 'dflt')) .. ' ' .. tostring(nyra.getParam(" +
                       id + ", '" + c.key + "', 'dflt'))"),
                  c.expected)
            << c.key;
    }
    EXPECT_EQ(Eval("nyra.getParam(" + id + ", 'missing')"), "nil");
    EXPECT_EQ(Eval("nyra.getParam(0, 'speed', 3)"), "3");
}

TEST_F(LuaEntityApi, RaycastHitsTheGroundAtTheDistanceWhateverTheDirectionLength) {
    // The box is centred at y = -0.5 with a half height of 0.5, so its top lies at y = 0, ten
    // below the start of the rays.
    MakeBody(world, 0, {0, -0.5f, 0}, 1, glm::vec3(50.0f, 0.5f, 50.0f));
    Step();
    auto cast = [&](const std::string& args) {
        log.Clear();
        EXPECT_TRUE(Run("local hit, x, y, z, d = nyra.raycast(" + args +
                        ") nyra.log(string.format('%s %g %g %g %g', tostring(hit), x, y, z, d))"));
        return LastLua();
    };
    // The direction has length 2, yet the distance is 10 and not 5: it is measured in world units,
    // not in multiples of the direction.
    EXPECT_EQ(cast("0, 10, 0, 0, -2, 0"), "true 0 0 0 10");
    EXPECT_EQ(cast("0, 10, 0, 0, -1, 0, 5"), "false 0 0 0 0") << "beyond the maximum distance";
    EXPECT_EQ(cast("0, 10, 0, 0, 0, 0"), "false 0 0 0 0") << "a zero direction casts nothing";
    SetPhysicsWorld(nullptr);
    EXPECT_EQ(cast("0, 10, 0, 0, -1, 0"), "false 0 0 0 0");
    SetPhysicsWorld(&physics);
}

// The archetype {Name} holds other, second and third in rows 0 to 2. The entity first was created
// before second but sits in the later archetype, so it is found last.
TEST_F(LuaEntityApi, FindEntityTakesTheEarlierArchetypeThenTheEarlierRow) {
    const EntityID other = world.CreateEntityWith(Name::Make("other"));      // archetype {Name}
    const EntityID first = world.CreateEntityWith(Name::Make("dup"), Transform{}); // a later archetype
    const EntityID second = world.CreateEntityWith(Name::Make("dup"));       // {Name}, row 1
    const EntityID third = world.CreateEntityWith(Name::Make("dupe"));
    (void)first;
    EXPECT_EQ(Eval("nyra.findEntity('dup') == " + Number(second)), "true");
    EXPECT_EQ(Eval("nyra.findEntity('nobody')"), "nil");
    // Names match by part: 'dup' also finds "dupe", and the empty string finds all four. The
    // expected text is joined in Lua too, so both sides print the numbers alike.
    EXPECT_EQ(Eval("table.concat(nyra.findEntities('dup'), ',')"),
              Eval(Number(second) + " .. ',' .. " + Number(third) + " .. ',' .. " + Number(first)));
    EXPECT_EQ(Eval("#nyra.findEntities('')"), "4");
    EXPECT_EQ(Eval("nyra.getName(" + Number(other) + ")"), "other");
    SetWorld(nullptr);
    EXPECT_EQ(Eval("#nyra.findEntities('')"), "0");
    SetWorld(&world);
}

TEST_F(LuaEntityApi, BodyFunctionsReachTheBodyAndStayNeutralWithoutPhysics) {
    const EntityID ball = MakeBody(world, 2, {0, 50, 0});
    EXPECT_EQ(Eval("nyra.getBody(" + Number(ball) + ")"), "nil") << "no body before the physics systems run";
    Step();
    const std::string body = Eval("nyra.getBody(" + Number(ball) + ")");
    ASSERT_EQ(body, std::to_string(world.GetComponent<RigidBody>(ball)->bodyId));
    ASSERT_TRUE(Run("nyra.setVelocity(" + body + ", 1, 2, 3)"));
    EXPECT_EQ(Eval("table.concat({nyra.getVelocity(" + body + ")}, ' ')"), "1 2 3");
    ASSERT_TRUE(Run("nyra.addImpulse(" + body + ", 0, 1000, 0)"));
    // The impulse adds to the upward speed of 2 set above. The exact gain depends on the mass, so
    // only its direction is checked.
    EXPECT_GT(std::stod(Eval("select(2, nyra.getVelocity(" + body + "))")), 2.0);
    // None of these numbers is taken as a body id. The write passes without an error and the read
    // gives three zeros.
    for (const char* huge : {"2^40", "-1", "0/0"}) {
        EXPECT_TRUE(Run(std::string("nyra.addForce(") + huge + ", 1, 1, 1)")) << huge;
        EXPECT_EQ(Eval(std::string("table.concat({nyra.getVelocity(") + huge + ")}, ' ')"), "0 0 0");
    }
    SetPhysicsWorld(nullptr);
    EXPECT_TRUE(Run("nyra.addForce()")) << "without a physics world the arguments are not read";
    EXPECT_EQ(Eval("table.concat({nyra.getVelocity('not a body')}, ' ')"), "0 0 0");
    SetPhysicsWorld(&physics);
}

TEST_F(LuaEntityApi, MathsFunctions) {
    // The length 0.00005 is too short to normalize, so the vector comes back unchanged. The odd
    // digits are 0.00005 rounded to a 32-bit float and printed as a double.
    EXPECT_EQ(Eval("table.concat({nyra.normalize(0, 0, 0.00005)}, ' ')"), "0 0 4.9999998736894e-05");
    EXPECT_EQ(Eval("string.format('%.6f %.6f %.6f', nyra.normalize(3, 0, 4))"), "0.600000 0.000000 0.800000");
    EXPECT_EQ(Eval("nyra.distance(0, 0, 0, 3, 4, 0)"), "5");
    // The factor is not clamped to 1: 2 + (4 - 2) * 1.5 = 5.
    EXPECT_EQ(Eval("nyra.lerp(2, 4, 1.5)"), "5");
    EXPECT_EQ(Eval("nyra.randomRange(3, 3)"), "3");
    EXPECT_EQ(Eval("nyra.getTime()"), "0");
}

TEST_F(LuaEntityApi, RandomRangeStaysWithinItsBounds) {
    // lo and hi start at the opposite infinities, so the first draw sets both. The ends -2 and 5
    // count as inside the range.
    ASSERT_TRUE(Run(R"(
        local lo, hi = math.huge, -math.huge
        for i = 1, 20000 do
            local r = nyra.randomRange(-2, 5)
            lo = math.min(lo, r); hi = math.max(hi, r)
        end
        nyra.log(string.format("%s %s", tostring(lo >= -2), tostring(hi <= 5)))
    )"));
    EXPECT_EQ(LastLua(), "true true");
    // The generator is the engine's own: the 15-bit sequence of the portable example generator.
    for (int i = 0; i < 1000; ++i) {
        const int32_t r = NextScriptRandom();
        ASSERT_GE(r, 0);
        ASSERT_LE(r, kScriptRandomMax);
    }
}

} // namespace
} // namespace nyra::scripting::test
