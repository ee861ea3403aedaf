// The component records stored in the World besides the placement components of Transform.h.
//
// Every component is a plain, trivially copyable record of fixed size: the World stores its
// bytes, copies them byte for byte when the entity changes archetype and never runs a
// destructor. Text is a fixed character array (see FixedText.h). A tag is a one-byte record
// whose value is never read. Fields marked "run-time" are owned by the subsystem named and are
// not stored in scene files; the defaults below are what a new record carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "world/FixedText.h"
#include "world/Transform.h"

namespace nyra {

// ---- Text, layer and network id --------------------------------------------------------------

// The entity's name: 64 bytes, at most 63 characters (longer names are cut by Set).
struct Name {
    char value[64] = {};

    static Name Make(std::string_view text) { Name n; SetFixedText(n.value, text); return n; }
    void Set(std::string_view text) { SetFixedText(value, text); }
    std::string_view View() const { return FixedTextView(value); }
};

// The path of the prefab the entity was instantiated from: 192 bytes, at most 191 characters.
struct PrefabInstance {
    char path[192] = {};

    static PrefabInstance Make(std::string_view text) { PrefabInstance p; SetFixedText(p.path, text); return p; }
    void Set(std::string_view text) { SetFixedText(path, text); }
    std::string_view View() const { return FixedTextView(path); }
};

// The entity's layer number; readers treat an entity without the component as layer 0.
struct Layer {
    uint32_t value = 0;
};

// The entity's network id; 0 until the server assigns one.
struct Replicated {
    uint32_t networkId = 0;
};

// ---- Tags ------------------------------------------------------------------------------------

// Archetypes with this tag are skipped by the scene writer.
struct NotSerialized { uint8_t unused = 0; };
// Added with every RigidBody by the scene reader; physics removes it once the body exists.
struct RigidBodyPending { uint8_t unused = 0; };
// Added by physics to an entity whose body has been created.
struct PhysicsBodyCreated { uint8_t unused = 0; };

// ---- Rendering -------------------------------------------------------------------------------

// PBR material parameters: 42 four-byte words. Words 1-20 (baseColor to dispersion) are what
// scene files store; texture ids are texture-table indices (0 is the white fallback); the
// renderer words are the renderer's.
struct MaterialParams {
    glm::vec4 baseColor{1.0f, 1.0f, 1.0f, 1.0f};
    float metallic = 0.0f;
    float roughness = 0.5f;
    float ao = 1.0f; // "ambientOcclusion" in material-file overrides
    float transmission = 0.0f;
    glm::vec3 emissive{0.0f, 0.0f, 0.0f};
    float ior = 1.5f;
    float clearcoat = 0.0f;
    float thinFilmThickness = 0.0f;
    float anisotropy = 0.0f;
    float subsurface = 0.0f;
    float hair = 0.0f;
    float cloth = 0.0f;
    float eye = 0.0f;
    float dispersion = 0.0f;
    uint32_t albedoTexture = 0;
    uint32_t emissiveTexture = 0;
    uint32_t normalTexture = 0;
    uint32_t ormTexture = 0;
    uint32_t heightTexture = 0;
    float heightScale = 0.0f;
    // Renderer words 27-30.
    uint32_t detailNormalTexture = 0;
    float detailTiling = 8.0f;
    float detailFadeStart = 0.0f;
    float detailFadeEnd = 0.0f;
    float uvScaleU = 1.0f;
    float uvScaleV = 1.0f;
    float uvOffsetU = 0.0f;
    float uvOffsetV = 0.0f;
    float uvRotation = 0.0f;
    // Renderer words 36-38.
    uint32_t detailAlbedoTexture = 0;
    float triplanarScale = 0.0f;
    float triplanarSharpness = 0.0f;
    uint32_t aoTexture = 0;
    // Renderer words 40-42.
    uint32_t detailRoughnessTexture = 0;
    uint32_t layerTexture = 0;
    float layerBlend = 0.0f;
};

struct MeshComponent {
    uint32_t meshID = 0; // renderer mesh slot; 0 is the built-in cube
    uint32_t materialID = 0;
    bool visible = true;
    bool useLightmap = true;
};

// The bone matrices of a skinned entity's current pose (run-time, owned by the animation
// runtime). The visibility-buffer pass leaves entities with boneCount above 0 to the static draws.
struct SkinnedPoseComponent {
    glm::mat4 bones[256];
    uint32_t boneCount = 0;
};

struct DirectionalLight {
    glm::vec3 direction{0.0f, -1.0f, 0.0f};
    glm::vec3 color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    bool castShadows = true;
};

struct PointLight {
    glm::vec3 position{0.0f, 0.0f, 0.0f}; // offset added to the entity's Transform position
    glm::vec3 color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float radius = 10.0f;
    // Renderer-owned.
    float constantAttenuation = 1.0f;
    float linearAttenuation = 0.09f;
    float quadraticAttenuation = 0.032f;
    bool castShadows = false;
    int32_t shadowIndex = -1;
};

struct SpotLight {
    glm::vec3 position{0.0f, 0.0f, 0.0f};
    glm::vec3 direction{0.0f, -1.0f, 0.0f};
    glm::vec3 color{1.0f, 1.0f, 1.0f};
    float intensity = 1.0f;
    float innerConeAngle = 12.5f; // degrees
    float outerConeAngle = 17.5f; // degrees
    float range = 50.0f;
    bool castShadows = false;
    // Renderer-owned.
    int32_t shadowSlot = -1;
    glm::mat4 shadowMatrix{1.0f};
};

struct AreaLight {
    uint8_t shape = 0; // interpreted by the renderer
    glm::vec3 color{1.0f, 1.0f, 1.0f};
    float intensity = 10.0f;
    float width = 1.0f;
    float height = 1.0f;
    float radius = 0.5f;
    float range = 20.0f;
    float falloffExponent = 2.0f;
    bool castShadows = false;
    bool twoSided = false;
};

struct ReflectionProbe {
    bool enabled = true;
    float influenceRadius = 50.0f;
    uint32_t rendererSlot = 0; // renderer-owned
};

struct Camera {
    float fov = 60.0f; // degrees
    float nearPlane = 0.1f;  // scene key "near"
    float farPlane = 1000.0f; // scene key "far"
    float aspect = 16.0f / 9.0f; // not in scene files
    bool orthographic = false;
    float orthoSize = 10.0f;
    bool active = true;
};

// The cooked or source model of the entity (key "MeshAsset").
struct MeshAsset {
    char path[192] = {};
    bool imported = false; // run-time: set once the mesh-asset system has handled the entity
    uint8_t reserved[3] = {};
};

// The material file of the entity (key "Material").
struct Material {
    char path[192] = {};
    bool resolved = false;  // run-time: set once the material system applied the file
    bool fromModel = false; // assigned by a model import; such a Material is not saved
    uint8_t reserved[2] = {};
};

struct ParticleEmitter {
    uint32_t poolIndex = 0; // run-time
    float spawnRate = 10.0f;
    float lifetime = 2.0f;
    glm::vec3 velocityMin{-0.5f, 1.0f, -0.5f};
    glm::vec3 velocityMax{0.5f, 3.0f, 0.5f};
    float sizeStart = 0.3f;
    float sizeEnd = 0.0f;
    glm::vec4 colorStart{1.0f, 0.8f, 0.2f, 1.0f};
    glm::vec4 colorEnd{1.0f, 0.2f, 0.0f, 0.0f};
    float gravity = -2.0f;
    float drag = 0.5f;
    uint32_t maxParticles = 256;
    bool active = true;
};

struct VFX {
    int32_t systemIndex = -1; // run-time: the loaded system, -1 until resolved
    int32_t instanceId = -1;  // run-time: the running instance, -1 when none
    glm::vec3 offset{0.0f, 0.0f, 0.0f};
    bool active = true;
    char path[192] = {};
};

// ---- Physics ---------------------------------------------------------------------------------

// A physics body description, field for field the physics layer's body description.
struct RigidBody {
    uint32_t bodyId = 0xFFFFFFFFu; // run-time: all ones = no body
    uint8_t motionType = 2;        // 0 static, 1 kinematic, 2 dynamic
    uint8_t shapeType = 0;         // 0 sphere, 1 box, 2 capsule, 3 convex hull, 4 triangle mesh
    float radius = 0.5f;
    glm::vec3 halfExtents{0.5f, 0.5f, 0.5f};
    float capsuleRadius = 0.5f;
    float capsuleHalfHeight = 1.0f;
    uint32_t convexHullId = 0xFFFFFFFFu;   // run-time
    uint32_t triangleMeshId = 0xFFFFFFFFu; // run-time
    glm::vec3 offset{0.0f, 0.0f, 0.0f};
    uint8_t layer = 0;
    float staticFriction = 0.5f; // kept equal to friction
    float friction = 0.5f;
    float restitution = 0.3f;
    float density = 1000.0f;
    float mass = 1.0f;
    float linearDamping = 0.05f;
    float angularDamping = 0.05f;
    float gravityFactor = 1.0f;
    glm::vec3 initialVelocity{0.0f, 0.0f, 0.0f};
    bool isTrigger = false;
    char physicalMaterial[96] = {};
};

// A fragment of the fracture test; destroyed once a positive lifetime is reached.
struct FractureDebris {
    float lifetime = 0.0f; // 0 or less: never expires by age
    float age = 0.0f;
    uint32_t reserved = 0;
};

// ---- Scripting, animation, sequences, AI -----------------------------------------------------

struct Script {
    char path[256] = {};
    uint32_t instance = 0xFFFFFFFFu; // run-time: the script host's instance, all ones = none
    bool enabled = true;
    bool loaded = false; // run-time
    char params[192] = {};
};

// A visual-script file (key "ScriptGraph"); path at most 159 characters.
struct ScriptGraph {
    int64_t instance = -1; // run-time
    bool enabled = true;
    char path[160] = {};
};

// An anim graph file (key "AnimGraph").
struct AnimGraph {
    char path[192] = {};
    bool failed = false; // run-time: set when the animated-mesh runtime cannot animate it
    uint8_t reserved[3] = {};
};

struct Sequence {
    char path[192] = {};
    bool autoPlay = true;
    bool loop = false;
    uint8_t reserved[2] = {};
};

struct AIController {
    int32_t treeIndex = -1;       // run-time: the AI runtime's slots, -1 until it builds them
    int32_t blackboardIndex = -1; // run-time
    bool active = true;
    char behaviorTree[192] = {};
    char blackboard[192] = {};
};

// ---- Audio -----------------------------------------------------------------------------------

struct AudioSource {
    uint64_t soundState = 0; // run-time
    uint8_t bus = 1;         // 0 master, 1 sfx, 2 music, 3 dialogue
    uint8_t attenuation = 1;
    float volume = 1.0f;
    float pitch = 1.0f;
    float minDistance = 1.0f;
    float maxDistance = 100.0f;
    bool looping = false;
    bool spatialized = true;
    bool playOnAdd = true;
    char clip[192] = {};
};

// ---- Gameplay --------------------------------------------------------------------------------

struct Pickup {
    uint32_t itemID = 0;
    uint32_t quantity = 1;
    float bobSpeed = 2.0f;
    float bobHeight = 0.2f;
    float spinSpeed = 90.0f; // degrees per second
    float respawnTime = 0.0f;
    bool collected = false; // run-time
};

struct Door {
    float openAngle = 90.0f; // degrees
    float openSpeed = 2.0f;  // degrees per second
    float currentAngle = 0.0f; // run-time
    bool isOpen = false;
    bool isLocked = false;
    glm::vec3 hingeAxis{0.0f, 1.0f, 0.0f};
};

struct Interactable {
    uint8_t type = 0;
    float radius = 2.0f;
    float angle = 90.0f;
    bool enabled = true;
    bool triggered = false; // run-time
    bool requiresKey = false;
    uint32_t keyItemID = 0;
    float cooldown = 0.0f;
    float cooldownRemaining = 0.0f; // run-time
    bool singleUse = false;
    char prompt[32] = "Interact";
};

struct Character {
    float health = 100.0f;
    float maxHealth = 100.0f;
    float armor = 0.0f;
    float moveSpeed = 5.0f;
    float jumpHeight = 2.0f;
    uint8_t characterClass = 0; // scene key "class"
};

// A shrinking storm area; read by no engine system, loaded and saved with its entity.
struct StormVolume {
    float radius = 60.0f;
    float minRadius = 6.0f;
    float shrinkRate = 1.6f;
    float graceTime = 8.0f;
    float damagePerSecond = 6.0f;
};

// ---- Layout checks ---------------------------------------------------------------------------
// Sizes and offsets that stored records, the renderer and the physics layer rely on.

static_assert(sizeof(Name) == 64);
static_assert(sizeof(PrefabInstance) == 192);
static_assert(sizeof(Layer) == 4 && sizeof(Replicated) == 4);
static_assert(sizeof(NotSerialized) == 1 && sizeof(RigidBodyPending) == 1 && sizeof(PhysicsBodyCreated) == 1);
static_assert(sizeof(MaterialParams) == 42 * 4);
static_assert(offsetof(MaterialParams, dispersion) == 19 * 4);
static_assert(offsetof(MaterialParams, albedoTexture) == 20 * 4);
static_assert(offsetof(MaterialParams, heightScale) == 25 * 4);
static_assert(offsetof(MaterialParams, detailTiling) == 27 * 4);
static_assert(offsetof(MaterialParams, uvScaleU) == 30 * 4);
static_assert(offsetof(MaterialParams, uvRotation) == 34 * 4);
static_assert(offsetof(MaterialParams, aoTexture) == 38 * 4);
static_assert(sizeof(MeshComponent) == 12);
static_assert(sizeof(DirectionalLight) == 32);
static_assert(sizeof(PointLight) == 52 && offsetof(PointLight, shadowIndex) == 48);
static_assert(sizeof(SpotLight) == 124 && offsetof(SpotLight, shadowMatrix) == 60);
static_assert(sizeof(AreaLight) == 44);
static_assert(sizeof(ReflectionProbe) == 12 && offsetof(ReflectionProbe, influenceRadius) == 4);
static_assert(sizeof(Camera) == 28);
static_assert(sizeof(MeshAsset) == 196 && sizeof(Material) == 196 && sizeof(AnimGraph) == 196);
static_assert(sizeof(ParticleEmitter) == 92);
static_assert(sizeof(VFX) == 216 && offsetof(VFX, path) == 21);
static_assert(sizeof(RigidBody) == 200);
static_assert(offsetof(RigidBody, layer) == 52 && offsetof(RigidBody, initialVelocity) == 88);
static_assert(offsetof(RigidBody, physicalMaterial) == 101);
static_assert(sizeof(FractureDebris) == 12);
static_assert(sizeof(Script) == 456 && offsetof(Script, params) == 262);
static_assert(sizeof(ScriptGraph) == 176 && offsetof(ScriptGraph, path) == 9);
static_assert(sizeof(Sequence) == 196);
static_assert(sizeof(AIController) == 396);
static_assert(sizeof(AudioSource) == 224 && offsetof(AudioSource, clip) == 31);
static_assert(sizeof(Pickup) == 28);
static_assert(sizeof(Door) == 28 && offsetof(Door, hingeAxis) == 16);
static_assert(sizeof(Interactable) == 64 && offsetof(Interactable, prompt) == 29);
static_assert(sizeof(Character) == 24);
static_assert(sizeof(StormVolume) == 20);
static_assert(sizeof(SkinnedPoseComponent) == 256 * 64 + 4);

} // namespace nyra
