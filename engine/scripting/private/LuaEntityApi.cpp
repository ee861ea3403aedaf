// The functions of `nyra` that act on the entity world, the physics world and the input system
// directly, and the small maths and time functions. Missing services and dead entities give
// neutral results; only the Lua library's argument checks raise.
#include "scripting/private/LuaApi.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <glm/geometric.hpp>

#include "core/InputSystem.h"
#include "core/Log.h"
#include "physics/PhysicsSystem.h"
#include "physics/PhysicsWorld.h"
#include "scripting/LuaBindings.h"
#include "scripting/ScriptRandom.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::scripting {
namespace {

// A body number from Lua; kNoBody (which every body call ignores) for anything that is not a
// u32, so no out-of-range double is ever converted.
physics::BodyId BodyArg(lua_State* L, int index) {
    // Raises when the argument is not a number. The range tests are negated so that NaN, which
    // fails every comparison, also ends as kNoBody. A fraction in range is cut off: 7.9 names body
    // 7.
    const double value = luaL_checknumber(L, index);
    if (!(value >= 0.0) || !(value <= 4294967295.0)) return physics::kNoBody;
    return static_cast<physics::BodyId>(value);
}

// Numeric strings pass as well, by the Lua library's usual conversion; anything else raises an
// argument error.
float FloatArg(lua_State* L, int index) { return static_cast<float>(luaL_checknumber(L, index)); }

// Takes three consecutive arguments, so first = 4 reads 4, 5 and 6. C++ does not fix the order in
// which the three are checked, so which of several bad arguments gets reported may vary.
glm::vec3 Vec3Args(lua_State* L, int first) {
    return glm::vec3(FloatArg(L, first), FloatArg(L, first + 1), FloatArg(L, first + 2));
}

// Pushes three separate numbers with x deepest, so a caller that returns only this vector must
// return 3.
void PushVec3(lua_State* L, const glm::vec3& v) {
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
}

// The physics system when the world is set and initialised; null otherwise.
physics::PhysicsSystem* UsablePhysics() {
    // The initialised test comes before the system is asked for, and callers must still test the
    // result for null.
    physics::PhysicsWorld* physics = GetPhysicsWorld();
    return physics && physics->IsInitialized() ? physics->GetPhysicsSystem() : nullptr;
}

// Null stands for no world, an invalid id or an entity without a Transform; callers treat the
// three alike.
Transform* TransformOf(EntityID id) {
    core::World* world = GetWorld();
    return world && id.IsValid() ? world->GetComponent<Transform>(id) : nullptr;
}

// Strips spaces and tabs only, and the result still points into `text`. For a tab, "speed" and a
// space, first is 1 and last is 5, so five characters remain. Text of blanks alone gives an empty
// view.
std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// Pushes the value of `key` in "key=value;key=value" params text; false when no piece has it.
bool PushParam(lua_State* L, std::string_view params, std::string_view key) {
    // Each pass examines one piece and cuts it off the front, so the first piece with a matching
    // key wins over later duplicates. With "speed=4.5; mode = fast", the key "mode" fails on the
    // first pass and yields the string "fast" on the second.
    while (true) {
        // For the last piece `end` is npos, and substr then takes all the text that is left.
        const size_t end = params.find(';');
        const std::string_view piece = params.substr(0, end);
        const size_t equals = piece.find('=');
        // Only the first '=' splits, so "a=b=c" gives key "a" the value "b=c". A piece without '='
        // is passed over.
        if (equals != std::string_view::npos && TrimBlanks(piece.substr(0, equals)) == key) {
            // Copied into a std::string because strtod needs terminated text and a view into the
            // params has no terminator of its own.
            const std::string value(TrimBlanks(piece.substr(equals + 1)));
            char* parsedEnd = nullptr;
            const double number = value.empty() ? 0.0 : std::strtod(value.c_str(), &parsedEnd);
            // A number must use up the whole value: "12" becomes a number, while "12px" stops
            // strtod early and stays a string. An empty value is pushed as an empty string.
            if (!value.empty() && parsedEnd == value.c_str() + value.size()) {
                lua_pushnumber(L, number);
            } else if (value == "true" || value == "false") {
                lua_pushboolean(L, value == "true");
            } else {
                lua_pushlstring(L, value.data(), value.size());
            }
            return true;
        }
        if (end == std::string_view::npos) return false;
        // A trailing ';' leaves an empty piece here, which has no '=' and so ends the search with
        // false.
        params.remove_prefix(end + 1);
    }
}

// Every entity whose Name passes `match`, archetypes in order, rows in order.
template <typename Match>
std::vector<EntityID> NamedEntities(core::World& world, Match&& match, bool firstOnly) {
    // The ids are gathered before anything is done with them, so callers push to Lua or build
    // tables only after the walk over the world is over.
    std::vector<EntityID> found;
    world.Each<Name>([&](EntityID id, Name& name) {
        // Returning here only skips the comparison; the callback has no way to stop the walk
        // itself.
        if (firstOnly && !found.empty()) return;
        if (match(name.value)) found.push_back(id);
    });
    return found;
}

} // namespace

// Copies an entity's Transform onto its physics body after a script has changed it. setPosition
// passes moved = true and setRotation passes false. Entities without a RigidBody, without a body
// number or with motionType 1 are left alone, as is everything while physics is not usable.
void SyncBodyToTransform(EntityID entity, const Transform& transform, bool moved) {
    physics::PhysicsWorld* physics = GetPhysicsWorld();
    core::World* world = GetWorld();
    if (!physics || !world) return;
    const RigidBody* body = world->GetComponent<RigidBody>(entity);
    if (!body || body->bodyId == physics::kNoBody || body->motionType == 1) return;
    physics::PhysicsSystem* system = UsablePhysics();
    if (!system) return;
    // Measured over all four components, because the body must get a unit rotation while the
    // Transform may hold any values a script stored.
    const float length = glm::length(glm::vec4(transform.rotation.x, transform.rotation.y, transform.rotation.z,
                                               transform.rotation.w));
    // A rotation of x, y, z, w = 0, 0, 0, 2 has length 2 and becomes 0, 0, 0, 1. All zeros would
    // divide by zero, so the identity is used instead.
    const glm::quat rotation = length > 0.0f ? transform.rotation / length : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    system->SetPositionAndRotation(body->bodyId, transform.position, rotation, true);
    // Without this a body that was moved by script would carry on from its new place with its old
    // linear velocity. A change of rotation alone keeps the velocity.
    if (moved && body->motionType == 2) system->SetLinearVelocity(body->bodyId, glm::vec3(0.0f));
}

int lua_nyra_log(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    // The text goes in as an argument and not as the format, so braces in a script's message are
    // printed as they are. The explicit length keeps embedded zero bytes.
    LogScripting.Info("[Lua] {}", std::string_view(text, length));
    return 0;
}

// Returns the new entity as a number, or nil when there is no world.
int lua_nyra_createEntity(lua_State* L) {
    core::World* world = GetWorld();
    if (!world) {
        lua_pushnil(L);
        return 1;
    }
    const EntityID id = world->CreateEntity();
    // Every entity made by a script starts with a default Transform, so the position, rotation and
    // scale functions work on it at once.
    world->AddComponent(id, Transform{});
    lua_pushnumber(L, EntityToLuaNumber(id));
    return 1;
}

// The other functions here use the same validity test to decide whether to act, so a true answer
// means they will accept the entity.
int lua_nyra_isAlive(lua_State* L) {
    lua_pushboolean(L, LuaEntityArg(L).IsValid());
    return 1;
}

// Zeros also come back for a dead entity or one without a Transform, so a script cannot tell those
// from an entity at the origin.
int lua_nyra_getPosition(lua_State* L) {
    const Transform* t = TransformOf(LuaEntityArg(L));
    PushVec3(L, t ? t->position : glm::vec3(0.0f));
    return 3;
}

// Lua sees the order x, y, z, w, whereas the glm constructor takes w first. The fallback identity
// therefore arrives as 0, 0, 0, 1.
int lua_nyra_getRotation(lua_State* L) {
    const Transform* t = TransformOf(LuaEntityArg(L));
    const glm::quat q = t ? t->rotation : glm::quat(1.0f, 0.0f, 0.0f, 0.0f);
    lua_pushnumber(L, q.x);
    lua_pushnumber(L, q.y);
    lua_pushnumber(L, q.z);
    lua_pushnumber(L, q.w);
    return 4;
}

// The fallback is 1, 1, 1, the scale that changes nothing.
int lua_nyra_getScale(lua_State* L) {
    const Transform* t = TransformOf(LuaEntityArg(L));
    PushVec3(L, t ? t->scale : glm::vec3(1.0f));
    return 3;
}

// The numbers are read before the entity is looked up, so a bad argument raises even for a dead
// entity and never leaves a half-written position.
int lua_nyra_setPosition(lua_State* L) {
    const glm::vec3 position = Vec3Args(L, 2);
    const EntityID id = LuaEntityArg(L);
    Transform* t = TransformOf(id);
    if (!t) return 0;
    t->position = position;
    // Must follow the write, since the body is given what the Transform holds now.
    SyncBodyToTransform(id, *t, true);
    return 0;
}

// Takes x, y, z, w as arguments 2 to 5, the order getRotation returns, so its results can be
// passed straight back.
int lua_nyra_setRotation(lua_State* L) {
    const glm::vec3 xyz = Vec3Args(L, 2);
    const float w = FloatArg(L, 5);
    const EntityID id = LuaEntityArg(L);
    Transform* t = TransformOf(id);
    if (!t) return 0;
    // Stored as given; only the body gets a normalised rotation.
    t->rotation = glm::quat(w, xyz.x, xyz.y, xyz.z);
    SyncBodyToTransform(id, *t, false);
    return 0;
}

// Changes the Transform only; no scale is handed to the physics body.
int lua_nyra_setScale(lua_State* L) {
    const glm::vec3 scale = Vec3Args(L, 2);
    if (Transform* t = TransformOf(LuaEntityArg(L))) t->scale = scale;
    return 0;
}

int lua_nyra_destroyEntity(lua_State* L) {
    const EntityID id = LuaEntityArg(L);
    // The world is used without a null test, so this relies on LuaEntityArg giving a valid id only
    // while a world is set.
    if (id.IsValid()) GetWorld()->DestroyEntity(id);
    return 0;
}

// Compares whole names, case included. When several entities share the name, the first in the
// world's walking order is returned; nil means none was found.
int lua_nyra_findEntity(lua_State* L) {
    const char* name = luaL_checkstring(L, 1);
    core::World* world = GetWorld();
    if (world) {
        const std::vector<EntityID> found =
            NamedEntities(*world, [&](const char* text) { return std::strcmp(text, name) == 0; }, true);
        if (!found.empty()) {
            lua_pushnumber(L, EntityToLuaNumber(found.front()));
            return 1;
        }
    }
    lua_pushnil(L);
    return 1;
}

// Returns a table even when nothing matches or no world is set, so scripts can loop over it
// unchecked. An empty prefix compares zero characters and matches every named entity.
int lua_nyra_findEntities(lua_State* L) {
    size_t length = 0;
    const char* prefix = luaL_checklstring(L, 1, &length);
    core::World* world = GetWorld();
    std::vector<EntityID> found;
    if (world) {
        found = NamedEntities(*world, [&](const char* text) { return std::strncmp(text, prefix, length) == 0; }, false);
    }
    lua_createtable(L, static_cast<int>(found.size()), 0);
    for (size_t i = 0; i < found.size(); ++i) {
        lua_pushnumber(L, EntityToLuaNumber(found[i]));
        // lua_rawseti pops the number and stores it in the table below; i + 1 because Lua arrays
        // start at 1.
        lua_rawseti(L, -2, static_cast<int>(i + 1));
    }
    return 1;
}

// Nil covers both a dead entity and one without a Name.
int lua_nyra_getName(lua_State* L) {
    const EntityID id = LuaEntityArg(L);
    const Name* name = id.IsValid() ? GetWorld()->GetComponent<Name>(id) : nullptr;
    if (!name) {
        lua_pushnil(L);
        return 1;
    }
    const std::string_view text = name->View();
    lua_pushlstring(L, text.data(), text.size());
    return 1;
}

// Arguments are entity, key and an optional default. The default is returned untouched, whatever
// its type, when the entity is dead, has no Script or has no such key.
int lua_nyra_getParam(lua_State* L) {
    size_t keyLength = 0;
    const char* key = luaL_checklstring(L, 2, &keyLength);
    // Fills slot 3 with nil when no default was given, so that the final push reads a real stack
    // slot.
    if (lua_gettop(L) < 3) lua_settop(L, 3);
    const EntityID id = LuaEntityArg(L);
    const Script* script = id.IsValid() ? GetWorld()->GetComponent<Script>(id) : nullptr;
    if (script) {
        // The length is bounded by the array size, so params text that fills the array without a
        // terminator is not read past its end.
        const std::string_view params(script->params, strnlen(script->params, sizeof(script->params)));
        if (PushParam(L, params, std::string_view(key, keyLength))) return 1;
    }
    lua_pushvalue(L, 3);
    return 1;
}

// Both outcomes return five values: hit flag, point x, y, z and distance. A miss gives false and
// zeros, so scripts can unpack the results the same way each time.
int lua_nyra_raycast(lua_State* L) {
    const glm::vec3 origin = Vec3Args(L, 1);
    const glm::vec3 direction = Vec3Args(L, 4);
    const float maxDistance = static_cast<float>(luaL_optnumber(L, 7, 100.0));
    physics::PhysicsSystem* system = nullptr;
    // A zero direction cannot be normalised, since that would divide by zero, and is treated as a
    // miss.
    if (GetPhysicsWorld() && direction != glm::vec3(0.0f)) system = UsablePhysics();
    if (system) {
        const glm::vec3 along = glm::normalize(direction);
        if (const std::optional<physics::RayHit> hit = system->CastRay(origin, along * maxDistance)) {
            // The hit is reported as a fraction of the ray cast: with maxDistance 50 and fraction
            // 0.2 the distance is 10, and the point lies 10 along the unit direction.
            const float distance = hit->fraction * maxDistance;
            lua_pushboolean(L, 1);
            PushVec3(L, origin + along * distance);
            lua_pushnumber(L, distance);
            return 5;
        }
    }
    lua_pushboolean(L, 0);
    PushVec3(L, glm::vec3(0.0f));
    lua_pushnumber(L, 0.0);
    return 5;
}

// The number returned is what addForce, addImpulse, getVelocity and setVelocity take as their
// first argument; those expect a body and not an entity.
int lua_nyra_getBody(lua_State* L) {
    const EntityID id = LuaEntityArg(L);
    const RigidBody* body = id.IsValid() ? GetWorld()->GetComponent<RigidBody>(id) : nullptr;
    if (!body || body->bodyId == physics::kNoBody) {
        lua_pushnil(L);
        return 1;
    }
    // A double holds every 32-bit number exactly, so BodyArg gets the same id back.
    lua_pushnumber(L, static_cast<double>(body->bodyId));
    return 1;
}

int lua_nyra_addForce(lua_State* L) {
    // With no physics world the arguments are not even checked, so a wrong type raises only when
    // physics is present.
    if (!GetPhysicsWorld()) return 0;
    const physics::BodyId body = BodyArg(L, 1);
    const glm::vec3 force = Vec3Args(L, 2);
    if (physics::PhysicsSystem* system = UsablePhysics()) system->AddForce(body, force);
    return 0;
}

int lua_nyra_addImpulse(lua_State* L) {
    if (!GetPhysicsWorld()) return 0;
    const physics::BodyId body = BodyArg(L, 1);
    const glm::vec3 impulse = Vec3Args(L, 2);
    if (physics::PhysicsSystem* system = UsablePhysics()) system->AddImpulse(body, impulse);
    return 0;
}

// Zeros are returned when there is no physics world or it is not usable; the body argument is
// checked only when a world is set.
int lua_nyra_getVelocity(lua_State* L) {
    glm::vec3 velocity(0.0f);
    if (GetPhysicsWorld()) {
        const physics::BodyId body = BodyArg(L, 1);
        if (physics::PhysicsSystem* system = UsablePhysics()) velocity = system->GetLinearVelocity(body);
    }
    PushVec3(L, velocity);
    return 3;
}

int lua_nyra_setVelocity(lua_State* L) {
    if (!GetPhysicsWorld()) return 0;
    const physics::BodyId body = BodyArg(L, 1);
    const glm::vec3 velocity = Vec3Args(L, 2);
    if (physics::PhysicsSystem* system = UsablePhysics()) system->SetLinearVelocity(body, velocity);
    return 0;
}

// Without an input system every action reads as not down.
int lua_nyra_isKeyDown(lua_State* L) {
    size_t length = 0;
    const char* action = luaL_checklstring(L, 1, &length);
    const core::InputSystem* input = GetInput();
    lua_pushboolean(L, input && core::IsDown(input->GetActionState(std::string_view(action, length))));
    return 1;
}

int lua_nyra_getAxis(lua_State* L) {
    size_t length = 0;
    const char* axis = luaL_checklstring(L, 1, &length);
    const core::InputSystem* input = GetInput();
    lua_pushnumber(L, input ? input->GetAxis(std::string_view(axis, length)) : 0.0f);
    return 1;
}

// The points are arguments 1 to 3 and 4 to 6.
int lua_nyra_distance(lua_State* L) {
    lua_pushnumber(L, glm::distance(Vec3Args(L, 1), Vec3Args(L, 4)));
    return 1;
}

int lua_nyra_normalize(lua_State* L) {
    const glm::vec3 v = Vec3Args(L, 1);
    const float length = glm::length(v);
    // Vectors of length 0.0001 or less come back unchanged, which keeps zero from being divided by
    // zero. For 3, 0, 4 the length is 5 and the result 0.6, 0, 0.8.
    PushVec3(L, length > 0.0001f ? v / length : v);
    return 3;
}

int lua_nyra_lerp(lua_State* L) {
    const float a = FloatArg(L, 1);
    const float b = FloatArg(L, 2);
    const float t = FloatArg(L, 3);
    // t is not held to 0..1, so lerp(10, 20, 1.5) goes on to 25.
    lua_pushnumber(L, a + (b - a) * t);
    return 1;
}

int lua_nyra_randomRange(lua_State* L) {
    const float min = FloatArg(L, 1);
    const float max = FloatArg(L, 2);
    lua_pushnumber(L, ScriptRandomRange(min, max));
    return 1;
}

int lua_nyra_getTime(lua_State* L) {
    lua_pushnumber(L, GetScriptTime());
    return 1;
}

} // namespace nyra::scripting
