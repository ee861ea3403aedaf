// Worlds the scene tests build: one entity per scene component kind, each with values away
// from the defaults and floats that need every digit (0.1, 1e-7, -123.456).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"
#include "world/WorldSettings.h"

namespace nyra::test {

// Pairs a component's name with a callback that puts one such component on an entity that already
// exists. BuildEveryKindWorld creates the entity and gives it a Transform before it calls add, so
// a callback may rely on both.
struct ComponentKind {
    std::string name;
    std::function<void(core::World&, EntityID)> add;
};

// The rotation is of unit length, as the four squares of 0.5 sum to 1, so normalizing it would not
// change it.
inline Transform OddTransform() {
    Transform t;
    // None of these three values has an exact binary form, so text with too few digits reads back
    // as a different float. They also span nine orders of magnitude, which a fixed number of
    // decimals would not survive: 1e-7 would become 0.
    t.position = {0.1f, -123.456f, 1e-7f};
    // Only y is negative, so a reader that puts y in another slot gives a different rotation.
    t.rotation = glm::quat(0.5f, 0.5f, -0.5f, 0.5f); // w first
    t.scale = {2.0f, 0.3f, 1.0f};
    return t;
}

// Every kind the entity object names, in the writer's order.
inline std::vector<ComponentKind> AllComponentKinds() {
    using core::World;
    // The order matters beyond the output, because BuildEveryKindWorld picks the parent and child
    // by index. The Transform callback is empty since that function has already added one. The
    // escaped bytes in the Name entry are one accented letter in UTF-8, so text handling that
    // assumes ASCII would show.
    return {
        {"Name", [](World& w, EntityID e) { w.AddComponent(e, Name::Make("Gate \xC3\xA9")); }},
        {"Transform", [](World&, EntityID) {}},
        {"MaterialParams",
         [](World& w, EntityID e) {
             // Starts from the defaults and overrides field by field, so a field added to the
             // struct later keeps its default here until a line is added for it.
             MaterialParams m;
             m.baseColor = {0.1f, 0.2f, 0.3f, 0.4f};
             m.metallic = 0.7f;
             m.roughness = 0.25f;
             m.ao = 0.9f;
             m.transmission = 0.05f;
             // Two channels lie above 1, so clamping the colour to 0..1 on the way would change
             // it.
             m.emissive = {1.5f, 0.0f, 2.0f};
             m.ior = 1.33f;
             m.clearcoat = 0.1f;
             m.thinFilmThickness = 300.0f;
             // Negative on purpose for the round trip: a loss of sign shows here, while the other
             // factors are positive.
             m.anisotropy = -0.5f;
             m.subsurface = 0.2f;
             m.hair = 0.3f;
             m.cloth = 0.4f;
             m.eye = 0.6f;
             m.dispersion = 0.01f;
             w.AddComponent(e, m);
         }},
        {"MeshComponent", [](World& w, EntityID e) { w.AddComponent(e, MeshComponent{7, 3, false, false}); }},
        {"DirectionalLight",
         [](World& w, EntityID e) {
             // The squares of the first vector sum to 0.98, not 1, so normalizing it while saving
             // or loading would show as a changed value.
             w.AddComponent(e, DirectionalLight{{0.0f, 0.7f, 0.7f}, {1.0f, 0.9f, 0.8f}, 3.5f, false});
         }},
        {"PointLight",
         [](World& w, EntityID e) {
             PointLight l;
             // Differs from the position OddTransform gives the same entity, so mixing up the
             // light's own position with the Transform's would be noticed.
             l.position = {1.0f, 2.0f, 3.0f};
             l.color = {0.2f, 0.4f, 0.6f};
             l.intensity = 12.0f;
             l.radius = 7.5f;
             w.AddComponent(e, l);
         }},
        {"SpotLight",
         [](World& w, EntityID e) {
             SpotLight l;
             l.position = {0.0f, 4.0f, 0.0f};
             // Slightly longer than 1 (its squares sum to 1.01), so this too must be kept as
             // stored and not normalized.
             l.direction = {0.0f, -1.0f, 0.1f};
             l.color = {1.0f, 0.5f, 0.25f};
             l.intensity = 20.0f;
             // The inner angle stays below the outer one, 10 against 30, so the pair is a valid
             // cone and a swap of the two is visible.
             l.innerConeAngle = 10.0f;
             l.outerConeAngle = 30.0f;
             l.range = 15.0f;
             l.castShadows = true;
             w.AddComponent(e, l);
         }},
        {"StormVolume", [](World& w, EntityID e) { w.AddComponent(e, StormVolume{100.0f, 10.0f, 2.5f, 4.0f, 9.0f}); }},
        {"RigidBody",
         [](World& w, EntityID e) {
             RigidBody b;
             b.motionType = 1;
             b.shapeType = 2;
             b.capsuleRadius = 0.4f;
             b.capsuleHalfHeight = 0.9f;
             b.offset = {0.0f, 0.9f, 0.0f};
             b.layer = 3;
             // Assignment runs from right to left: friction takes 0.8 first and staticFriction
             // copies it, so both hold the same value.
             b.staticFriction = b.friction = 0.8f;
             b.restitution = 0.1f;
             b.mass = 80.0f;
             b.isTrigger = true;
             SetFixedText(b.physicalMaterial, "Materials/Rubber.physmat");
             w.AddComponent(e, b);
         }},
        {"Script",
         [](World& w, EntityID e) {
             Script s;
             SetFixedText(s.path, "Scripts/door.lua");
             s.enabled = false;
             // The text contains quotes and braces of its own, so it comes back unchanged only if
             // a writer that puts it between quotes escapes them.
             SetFixedText(s.params, "{\"speed\":2}");
             w.AddComponent(e, s);
         }},
        {"Pickup", [](World& w, EntityID e) { w.AddComponent(e, Pickup{42, 3, 1.5f, 0.1f, 45.0f, 30.0f, false}); }},
        {"Door",
         [](World& w, EntityID e) {
             Door d;
             d.openAngle = 110.0f;
             d.openSpeed = 1.25f;
             // Open and locked together need not make sense in a game. The flags are independent
             // data here, and one must not affect how the other is stored.
             d.isOpen = true;
             d.isLocked = true;
             d.hingeAxis = {1.0f, 0.0f, 0.0f};
             w.AddComponent(e, d);
         }},
        {"Interactable",
         [](World& w, EntityID e) {
             Interactable i;
             i.type = 2;
             i.radius = 3.0f;
             i.angle = 45.0f;
             i.enabled = false;
             i.requiresKey = true;
             i.keyItemID = 9;
             i.cooldown = 1.5f;
             i.singleUse = true;
             SetFixedText(i.prompt, "Open");
             w.AddComponent(e, i);
         }},
        {"Character", [](World& w, EntityID e) { w.AddComponent(e, Character{80.0f, 120.0f, 5.0f, 6.5f, 1.2f, 2}); }},
        {"MeshAsset",
         [](World& w, EntityID e) {
             MeshAsset a;
             SetFixedText(a.path, "Models/Gate.glb");
             w.AddComponent(e, a);
         }},
        {"VFX",
         [](World& w, EntityID e) {
             VFX v;
             v.offset = {0.0f, 1.0f, 0.0f};
             v.active = false;
             SetFixedText(v.path, "VFX/sparks.vfx");
             w.AddComponent(e, v);
         }},
        {"AnimGraph",
         [](World& w, EntityID e) {
             AnimGraph a;
             SetFixedText(a.path, "Anim/hero.animgraph");
             w.AddComponent(e, a);
         }},
        {"Sequence",
         [](World& w, EntityID e) {
             Sequence s;
             SetFixedText(s.path, "Sequences/intro.nyraseq");
             s.autoPlay = false;
             s.loop = true;
             w.AddComponent(e, s);
         }},
        {"AIController",
         [](World& w, EntityID e) {
             AIController a;
             a.active = false;
             // The two paths differ in a single letter, bt against bb, so they tell the fields
             // apart if the tree and the blackboard are swapped.
             SetFixedText(a.behaviorTree, "AI/guard.bt.json");
             SetFixedText(a.blackboard, "AI/guard.bb.json");
             w.AddComponent(e, a);
         }},
        {"ScriptGraph",
         [](World& w, EntityID e) {
             ScriptGraph b;
             SetFixedText(b.path, "ScriptGraphs/lever.vs.json");
             w.AddComponent(e, b);
         }},
        {"Material",
         [](World& w, EntityID e) {
             Material m;
             SetFixedText(m.path, "Materials/stone.mat");
             w.AddComponent(e, m);
         }},
        {"Camera",
         [](World& w, EntityID e) {
             Camera c;
             // Both fov and orthoSize get a value although orthographic is on, so a field that the
             // chosen projection does not need still has to be kept.
             c.fov = 75.0f;
             c.nearPlane = 0.1f;
             c.farPlane = 500.0f;
             c.orthographic = true;
             c.orthoSize = 20.0f;
             c.active = false;
             w.AddComponent(e, c);
         }},
        {"AudioSource",
         [](World& w, EntityID e) {
             AudioSource a;
             a.bus = 2;
             a.attenuation = 0;
             a.volume = 0.8f;
             a.pitch = 1.1f;
             a.minDistance = 2.0f;
             a.maxDistance = 60.0f;
             // Looping is true while the two flags after it are false, so a mix-up between looping
             // and either of them shows.
             a.looping = true;
             a.spatialized = false;
             a.playOnAdd = false;
             SetFixedText(a.clip, "Audio/wind.ogg");
             w.AddComponent(e, a);
         }},
        {"ParticleEmitter",
         [](World& w, EntityID e) {
             ParticleEmitter p;
             p.spawnRate = 25.0f;
             p.lifetime = 1.5f;
             // Each axis keeps its minimum below its maximum: -1 to 1, 0.5 to 2 and -1 to 1. Keep
             // it so when changing values, as a range with swapped ends may not be usable.
             p.velocityMin = {-1.0f, 0.5f, -1.0f};
             p.velocityMax = {1.0f, 2.0f, 1.0f};
             p.sizeStart = 0.5f;
             p.sizeEnd = 0.1f;
             p.colorStart = {1.0f, 1.0f, 0.0f, 1.0f};
             p.colorEnd = {0.5f, 0.0f, 0.0f, 0.0f};
             p.gravity = -9.81f;
             p.drag = 0.2f;
             p.maxParticles = 1024;
             p.active = false;
             w.AddComponent(e, p);
         }},
        {"AreaLight",
         [](World& w, EntityID e) {
             AreaLight l;
             // Width, height and radius are all set whatever the shape, so sizes that belong to
             // another shape must survive as well.
             l.shape = 1;
             l.color = {0.9f, 0.9f, 1.0f};
             l.intensity = 40.0f;
             l.width = 2.0f;
             l.height = 0.5f;
             l.radius = 0.25f;
             l.range = 12.0f;
             l.falloffExponent = 1.5f;
             l.castShadows = true;
             l.twoSided = true;
             w.AddComponent(e, l);
         }},
        {"ReflectionProbe", [](World& w, EntityID e) { w.AddComponent(e, ReflectionProbe{false, 25.0f, 0}); }},
        {"Replicated", [](World& w, EntityID e) { w.AddComponent(e, Replicated{77}); }},
        {"prefab", [](World& w, EntityID e) { w.AddComponent(e, PrefabInstance::Make("Prefabs/Gate.json")); }},
        {"layer", [](World& w, EntityID e) { w.AddComponent(e, Layer{4}); }},
    };
}

// A world with one entity per kind (each with a Transform), the second entity the parent of
// the third, and world settings away from the defaults.
inline void BuildEveryKindWorld(core::World& world) {
    // Ids are collected in the order of the kinds, so entities[i] carries the component of entry
    // i.
    std::vector<EntityID> entities;
    // The list is a temporary, but a range-for keeps it alive for the whole loop, so the reference
    // to each kind stays valid.
    for (const ComponentKind& kind : AllComponentKinds()) {
        const EntityID e = world.CreateEntity();
        world.AddComponent(e, OddTransform());
        kind.add(world, e);
        entities.push_back(e);
    }
    // Index 1 is the entity made for Transform and index 2 the one for MaterialParams. Reordering
    // the kinds changes which two are linked, and the list needs at least three entries.
    world.SetParent(entities[2], entities[1]);
    WorldSettings settings;
    // The switches are turned on together with the values they belong to, gravity here and killZ
    // below, so flag and value are both away from their defaults.
    settings.overrideGravity = true;
    settings.gravity = {0.0f, -3.7f, 0.0f};
    settings.killZEnabled = true;
    settings.killZ = -50.0f;
    settings.timeScale = 0.5f;
    settings.fogDensity = 0.02f;
    world.SetResource(settings);
}

} // namespace nyra::test
