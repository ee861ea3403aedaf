/*
 * Plays animation graphs on the world's entities and hands the deformed meshes to the renderer.
 * Update builds a record for an entity whose graph or model path is new, evaluates the records'
 * graphs, turns the poses into skinning matrices, and either uploads those or skins the vertices
 * on the CPU. Models, graphs and clips are cached by path, and records point into these caches
 * without owning them. A mesh slot belongs to one model's geometry and returns to that model's
 * free list when its entity goes. The queries at the end read what the last Update left behind.
 */
#include "anim/AnimatedMeshRuntime.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include <glm/geometric.hpp>
#include <glm/matrix.hpp>

#include "anim/AnimGraphAsset.h"
#include "anim/AnimGraphInstance.h"
#include "anim/ClipSampling.h"
#include "anim/Pose.h"
#include "asset/ModelLoader.h"
#include "core/ContentNumbers.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "rhi/Renderer.h"
#include "world/Components.h"
#include "world/World.h"

namespace nyra::rhi {

// ---- The engine's renderer -------------------------------------------------------------------

uint64_t RendererMeshTarget::GetInstanceId() const { return m_Renderer.GetInstanceId(); }
bool RendererMeshTarget::HasGpuSkinning() const { return m_Renderer.HasGpuSkinning(); }
uint32_t RendererMeshTarget::AllocateRuntimeMesh(const MeshData& mesh, uint8_t tag) {
    return m_Renderer.AllocateRuntimeMesh(mesh, tag);
}
void RendererMeshTarget::UpdateRuntimeMesh(uint32_t meshId, const MeshData& mesh) {
    m_Renderer.UpdateRuntimeMesh(meshId, mesh);
}
uint32_t RendererMeshTarget::RegisterSkinnedMesh(const MeshData& mesh, uint32_t boneCount) {
    return m_Renderer.RegisterSkinnedMesh(mesh, boneCount);
}
void RendererMeshTarget::UpdateSkinnedMeshBones(uint32_t meshId, const glm::mat4* bones, uint32_t count) {
    m_Renderer.UpdateSkinnedMeshBones(meshId, bones, count);
}
uint32_t RendererMeshTarget::LoadTexture(const std::string& path, bool srgb) {
    return m_Renderer.LoadTextureFile(path, srgb);
}

// ---- The runtime -----------------------------------------------------------------------------

namespace {

// FNV-1a 64 over the id's 8 bytes.
struct EntityHash {
    size_t operator()(EntityID id) const noexcept {
        uint64_t h = 0xcbf29ce484222325ull;
        const uint64_t value = id.Value();
        for (int i = 0; i < 8; ++i) {
            // Bytes are taken by shifting, lowest first, so the hash does not depend on the
            // machine's byte order.
            h ^= (value >> (8 * i)) & 0xFFu;
            h *= 0x100000001b3ull;
        }
        return static_cast<size_t>(h);
    }
};

// What one animated entity needs between frames. The two paths are those it was built from; Update
// compares them with the components to notice a change. The raw pointers lead to heap objects held
// by unique_ptr, so they survive a rehash of the caches but not a clearing of them.
struct AnimatedEntity {
    EntityID entity;
    std::string modelPath;
    std::string animGraphPath;
    RiggedModel* model = nullptr;                        // owned by the model cache
    const anim::AnimGraphAsset* animGraph = nullptr; // owned by the anim graph cache
    std::unique_ptr<anim::AnimGraphInstance> instance;
    std::unique_ptr<anim::Pose> pose; // the last evaluated local pose
    int32_t meshId = -1;
    bool gpuSkinned = false;
    // Set when the graph declares a parameter named "Speed", which Update then fills from the
    // entity's movement.
    bool hasSpeed = false;
    glm::vec3 lastPosition{0.0f};
    // False until the first update, so that the distance from the origin to the starting place is
    // not taken for movement.
    bool hasLastPosition = false;
};

// The skinning matrices of the entity being updated; each entity overwrites them in turn.
glm::mat4 g_SkinningMatrices[anim::kMaxBones];

// Folds A to Z only and compares other bytes exactly, independent of the locale.
bool EqualsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

// Returns the first bone with exactly this name, or -1. strnlen stops at the end of the array, so
// a name that fills it without a terminator is still read within bounds.
int32_t FindBone(const anim::Skeleton& skeleton, const std::string& name) {
    const uint32_t count = std::min(skeleton.boneCount, anim::kMaxBones);
    for (uint32_t i = 0; i < count; ++i) {
        const char* bone = skeleton.bones[i].name;
        if (std::string_view(bone, strnlen(bone, sizeof(skeleton.bones[i].name))) == name) return static_cast<int32_t>(i);
    }
    return -1;
}

} // namespace

// Linear blend skinning on up to four bones per vertex. `out` starts as a fresh copy of the
// unposed mesh, so it must be a different object from `source`, or each call would deform the last
// result further.
void SkinMeshOnCpu(const MeshData& source, MeshData& out, const glm::mat4* matrices, uint32_t boneCount) {
    out.vertices = source.vertices;
    out.indices = source.indices;
    for (Vertex& v : out.vertices) {
        glm::mat4 m(0.0f);
        float total = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float w = v.boneWeights[k];
            // The negated test drops NaN weights as well as zero ones; an index past boneCount
            // would read beyond the matrices.
            if (!(w > 0.0f) || v.boneIndices[k] >= boneCount) continue;
            // Weights 0.75 and 0.25 on bones moved by 4 and 0 along x move the vertex by 3. The
            // sum is not rescaled, so the weights are expected to add up to 1.
            m += matrices[v.boneIndices[k]] * w;
            total += w;
        }
        // A vertex without a usable influence keeps its unposed place; the zero matrix would pull
        // it to the origin.
        if (!(total > 0.0f)) continue;
        const glm::vec4 p = m * glm::vec4(v.position[0], v.position[1], v.position[2], 1.0f);
        // The 0 in w leaves the translation out. Blending and scaling change the length, hence the
        // normalisation, which skips a zero vector.
        glm::vec3 n = glm::vec3(m * glm::vec4(v.normal[0], v.normal[1], v.normal[2], 0.0f));
        const float length = glm::length(n);
        if (length > 0.0f) n /= length;
        v.position[0] = p.x, v.position[1] = p.y, v.position[2] = p.z;
        v.normal[0] = n.x, v.normal[1] = n.y, v.normal[2] = n.z;
    }
}

// Owns the caches and the records. Since `entities` points into `models` and `animGraphs`, neither
// may be emptied while records remain.
struct AnimatedMeshRuntime::Impl {
    bool hasRenderer = false;
    uint64_t rendererId = 0;
    std::unordered_map<std::string, std::unique_ptr<RiggedModel>> models;
    std::unordered_map<std::string, std::unique_ptr<anim::AnimGraphAsset>> animGraphs;
    // Paths that could not be read or parsed, remembered so that they are not tried and logged
    // again.
    std::unordered_set<std::string> failedAnimGraphs;
    std::unordered_map<std::string, std::unique_ptr<anim::AnimClip>> clips; // null: not found
    std::unordered_map<EntityID, AnimatedEntity, EntityHash> entities;
    MeshData skinned; // the CPU-skinned copy, reused from entity to entity
};

AnimatedMeshRuntime::AnimatedMeshRuntime() : m_Impl(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because unique_ptr needs the full type to delete it.
AnimatedMeshRuntime::~AnimatedMeshRuntime() = default;

// Does not return null: the cache entry is made before loading, so a file without a skeleton
// leaves an empty model that is not loaded again. Callers look at hasGeometry to tell the two
// apart.
RiggedModel* AnimatedMeshRuntime::LoadRiggedModel(const std::string& path) {
    if (const auto it = m_Impl->models.find(path); it != m_Impl->models.end()) return it->second.get();
    RiggedModel& rigged = *m_Impl->models.emplace(path, std::make_unique<RiggedModel>()).first->second;

    asset::Model model = asset::LoadModel(path);
    if (!model.skinned || model.skeleton.boneCount == 0) {
        LogRendering.Warn("Anim Graph: {} is not a rigged model (no skeleton)", path);
        return &rigged;
    }
    for (const asset::ModelMesh& m : model.meshes) {
        if (!m.skinned) continue;
        // Skinned meshes are joined into one vertex list, so indices shift by the vertices already
        // there: after a first mesh of 100 vertices, index 3 of the second becomes 103. The base
        // has to be read before the insert.
        const uint32_t base = static_cast<uint32_t>(rigged.mesh.vertices.size());
        rigged.mesh.vertices.insert(rigged.mesh.vertices.end(), m.mesh.vertices.begin(), m.mesh.vertices.end());
        for (uint32_t index : m.mesh.indices) rigged.mesh.indices.push_back(index + base);
    }
    const core::VirtualFileSystem& vfs = core::VirtualFileSystem::Get();
    // The joined mesh shows a single texture, the first base colour among the materials that
    // exists in the file system.
    for (const asset::ModelMaterial& material : model.materials) {
        if (!material.baseColorTexture.empty() && vfs.Exists(material.baseColorTexture)) {
            rigged.albedoPath = material.baseColorTexture;
            break;
        }
    }
    rigged.skeleton = model.skeleton;
    rigged.clips = std::move(model.clips);
    rigged.hasGeometry = !rigged.mesh.vertices.empty();
    return &rigged;
}

// Returns null on failure. Success and failure are both remembered for the life of this object, so
// a file changed later is not read again. The asset's address stays fixed, which matters because
// records and instances keep it.
const anim::AnimGraphAsset* AnimatedMeshRuntime::LoadAnimGraph(const std::string& path) {
    if (const auto it = m_Impl->animGraphs.find(path); it != m_Impl->animGraphs.end()) return it->second.get();
    if (m_Impl->failedAnimGraphs.count(path)) return nullptr;
    const char* reason = "not found";
    if (const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path)) {
        const core::ContentNumberScope numbers(LogRendering, "Anim Graph", path);
        std::optional<anim::AnimGraphAsset> asset =
            anim::ReadAnimGraph(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
        if (asset) {
            auto owned = std::make_unique<anim::AnimGraphAsset>(std::move(*asset));
            return m_Impl->animGraphs.emplace(path, std::move(owned)).first->second.get();
        }
        // Reached only if the file was read but not understood; otherwise the first reason stands.
        reason = "not an animation graph";
    }
    LogRendering.Warn("Anim Graph {}: {}", path, reason);
    m_Impl->failedAnimGraphs.insert(path);
    return nullptr;
}

// Called by clip nodes during evaluation, so possibly many times a frame. "other.model#Walk" means
// the clip Walk of another file; a path without '#' names a clip of the entity's own model. Null
// means there is nothing to play.
const anim::AnimClip* AnimatedMeshRuntime::ResolveClip(RiggedModel& model, const std::string& path) {
    if (path.empty()) return nullptr;
    if (const size_t hash = path.find('#'); hash != std::string::npos) {
        // The entry may be null: a clip that was not found must not load its whole model again
        // each frame.
        if (const auto it = m_Impl->clips.find(path); it != m_Impl->clips.end()) return it->second.get();
        // NOTE: the clip's tracks address bones by index: the other model must share the
        // entity's bone order.
        const std::string clipName = path.substr(hash + 1);
        std::unique_ptr<anim::AnimClip> found;
        asset::Model other = asset::LoadModel(path.substr(0, hash));
        for (anim::AnimClip& clip : other.clips) {
            if (clip.name != clipName) continue;
            found = std::make_unique<anim::AnimClip>(std::move(clip));
            break;
        }
        if (!found) LogRendering.Warn("Anim Graph: clip {} not found", path);
        return m_Impl->clips.emplace(path, std::move(found)).first->second.get();
    }
    // Exact names go first, so a model with both "walk" and "Walk" gives the one asked for;
    // ignoring case is the fallback.
    for (const anim::AnimClip& clip : model.clips)
        if (clip.name == path) return &clip;
    for (const anim::AnimClip& clip : model.clips)
        if (EqualsIgnoringAsciiCase(clip.name, path)) return &clip;
    return nullptr;
}

void AnimatedMeshRuntime::Update(core::World& world, Renderer& renderer, float dt) {
    // This wrapper is a new object on each call, so the renderer is recognised by the instance id
    // it passes on, not by its address.
    RendererMeshTarget target(renderer);
    Update(world, target, dt);
}

// Building comes before evaluation, so a new entity that has a Transform is posed in the same
// call; removal comes last. The skinning matrices are shared by all runtimes, so two updates must
// not run at the same time.
void AnimatedMeshRuntime::Update(core::World& world, AnimatedMeshRenderer& renderer, float dt) {
    Impl& impl = *m_Impl;
    // NOTE: told by the renderer's instance id: a renderer made where the last one was has its
    // address but none of its mesh slots. The old slots are not given back.
    if (!impl.hasRenderer || impl.rendererId != renderer.GetInstanceId()) {
        // Models go too, because their free slots and loaded texture belong to the old renderer.
        // The entities are built anew below and start from their entry state; graphs and clips
        // hold nothing of the renderer and stay.
        impl.entities.clear();
        impl.models.clear();
        impl.hasRenderer = true;
        impl.rendererId = renderer.GetInstanceId();
    }

    // Ids are gathered first because building adds components, which should not happen while the
    // world is being walked.
    std::vector<EntityID> fresh;
    world.Each<AnimGraph, MeshAsset>([&](EntityID id, AnimGraph& animGraph, MeshAsset& mesh) {
        const std::string_view animGraphPath = FixedTextView(animGraph.path);
        const std::string_view modelPath = FixedTextView(mesh.path);
        // The failed flag keeps a broken entity from being tried again every frame.
        if (animGraphPath.empty() || animGraph.failed || modelPath.empty()) return;
        const auto it = impl.entities.find(id);
        if (it != impl.entities.end() && it->second.animGraphPath == animGraphPath && it->second.modelPath == modelPath)
            return;
        fresh.push_back(id);
    });

    for (const EntityID id : fresh) {
        // The entity's graph or model path changed. Its slot goes back to the old model, whose
        // geometry it was made for; if only the graph changed, the same slot is picked up again
        // just below.
        if (const auto it = impl.entities.find(id); it != impl.entities.end()) {
            if (it->second.model && it->second.meshId >= 0)
                it->second.model->freeMeshIds.push_back(static_cast<uint32_t>(it->second.meshId));
            impl.entities.erase(it);
        }
        const std::string modelPath(FixedTextView(world.GetComponent<MeshAsset>(id)->path));
        const std::string animGraphPath(FixedTextView(world.GetComponent<AnimGraph>(id)->path));
        RiggedModel* model = LoadRiggedModel(modelPath);
        const anim::AnimGraphAsset* animGraph = LoadAnimGraph(animGraphPath);
        // The mesh-asset importer shows an entity that cannot be animated as a static mesh.
        auto fail = [&] {
            world.GetComponent<AnimGraph>(id)->failed = true;
            world.GetComponent<MeshAsset>(id)->imported = false;
        };
        if (!model->hasGeometry || !animGraph) {
            fail();
            continue;
        }

        AnimatedEntity record;
        record.entity = id;
        record.modelPath = modelPath;
        record.animGraphPath = animGraphPath;
        record.model = model;
        record.animGraph = animGraph;
        record.gpuSkinned = renderer.HasGpuSkinning();
        uint32_t slot = kNoMeshSlot;
        // Slots on this list were made from this same model's mesh, so one can be reused as it is,
        // and entities that come and go do not use up new ones.
        if (!model->freeMeshIds.empty()) {
            slot = model->freeMeshIds.back();
            model->freeMeshIds.pop_back();
        } else if (record.gpuSkinned) {
            slot = renderer.RegisterSkinnedMesh(model->mesh, model->skeleton.boneCount);
        } else {
            slot = renderer.AllocateRuntimeMesh(model->mesh, 1);
        }
        // Leaving here drops the half-built record, so nothing is kept for the entity.
        if (slot == kNoMeshSlot) {
            LogRendering.Warn("Anim Graph: no mesh slot left for {}", modelPath);
            fail();
            continue;
        }
        record.meshId = static_cast<int32_t>(slot);

        record.instance = std::make_unique<anim::AnimGraphInstance>();
        anim::AnimGraphInstance& instance = *record.instance;
        // Has to be set before Reset, which takes the entry state and defaults from it.
        instance.asset = animGraph;
        instance.Reset();
        instance.boneCount = static_cast<int32_t>(model->skeleton.boneCount);
        anim::CopyPose(instance.restPose, model->skeleton);
        instance.hasRestPose = instance.boneCount != 0;
        // Captures the cached model and not the local record, which is moved into the map below.
        instance.clipResolver = [this, model](const std::string& path) { return ResolveClip(*model, path); };
        instance.SetDefaults(*animGraph);
        instance.Reset();
        // The value goes to the float parameters, whatever type the graph declares for the name.
        record.hasSpeed = std::any_of(animGraph->params.begin(), animGraph->params.end(),
                                      [](const anim::AnimParam& p) { return p.name == "Speed"; });
        record.pose = std::make_unique<anim::Pose>();

        if (!world.HasComponent<MeshComponent>(id)) world.AddComponent(id, MeshComponent{0, 0, true, true});
        world.GetComponent<MeshComponent>(id)->meshID = slot;
        // An entity with its own Material keeps its look; the model's texture is only for those
        // without one.
        if (!model->albedoPath.empty() && !world.HasComponent<Material>(id)) {
            // One texture per model, however many entities show it.
            if (!model->albedoLoaded) {
                model->albedoTexture = renderer.LoadTexture(model->albedoPath, true);
                model->albedoLoaded = true;
            }
            if (!world.HasComponent<MaterialParams>(id)) world.AddComponent(id, MaterialParams{});
            world.GetComponent<MaterialParams>(id)->albedoTexture = model->albedoTexture;
        }
        impl.entities.insert_or_assign(id, std::move(record));
    }

    for (auto& [id, record] : impl.entities) {
        const Transform* transform = world.GetComponent<Transform>(id);
        if (!transform) continue; // dead, or no Transform: keeps its record
        const glm::vec3 p = transform->position;
        // Without elapsed time the last speed stays, which also avoids dividing by zero.
        if (record.hasSpeed && dt > 0.0f) {
            const glm::vec3 d = record.hasLastPosition ? p - record.lastPosition : glm::vec3(0.0f);
            // Horizontal speed only: moving 3 along x and 4 along z in 0.5 s gives 5 / 0.5 = 10,
            // whatever the height does. This replaces a value set through SetParameter under the
            // same name.
            record.instance->floatParams["Speed"] = std::sqrt(d.x * d.x + d.z * d.z) / dt;
        }
        record.lastPosition = p;
        record.hasLastPosition = true;

        anim::Pose& pose = *record.pose;
        const anim::Skeleton& skeleton = record.model->skeleton;
        // Runs after the speed is stored, so transitions react to this frame's movement.
        record.instance->Evaluate(dt, pose);
        if (pose.boneCount == 0) anim::CopyPose(pose, skeleton);
        anim::ComputeBoneMatrices(pose, skeleton, g_SkinningMatrices);
        // On the GPU path only matrices are sent and the registered vertices stay as they are; on
        // the CPU path the whole mesh is skinned and sent again.
        if (record.gpuSkinned) {
            renderer.UpdateSkinnedMeshBones(static_cast<uint32_t>(record.meshId), g_SkinningMatrices, skeleton.boneCount);
        } else {
            SkinMeshOnCpu(record.model->mesh, impl.skinned, g_SkinningMatrices, skeleton.boneCount);
            renderer.UpdateRuntimeMesh(static_cast<uint32_t>(record.meshId), impl.skinned);
        }
    }

    // A record lasts until its entity dies or loses the AnimGraph component; removing only the
    // MeshAsset does not end it. Erasing moves to the iterator it returns, as the old one is no
    // longer valid.
    for (auto it = impl.entities.begin(); it != impl.entities.end();) {
        if (world.IsAlive(it->first) && world.HasComponent<AnimGraph>(it->first)) {
            ++it;
            continue;
        }
        // The slot has to be handed back before the erase, which destroys the record that knows
        // it.
        if (it->second.model && it->second.meshId >= 0)
            it->second.model->freeMeshIds.push_back(static_cast<uint32_t>(it->second.meshId));
        it = impl.entities.erase(it);
    }
}

// Gives a bone's transform in the model's space, as of the last evaluated pose; the entity's own
// Transform is not included. On false, `out` is not touched.
bool AnimatedMeshRuntime::GetBoneMatrix(EntityID entity, const std::string& bone, glm::mat4& out) const {
    const auto it = m_Impl->entities.find(entity);
    if (it == m_Impl->entities.end() || !it->second.model || !it->second.pose) return false;
    const anim::Skeleton& skeleton = it->second.model->skeleton;
    const anim::Pose& pose = *it->second.pose;
    const int32_t b = FindBone(skeleton, bone);
    if (b < 0 || b >= static_cast<int32_t>(pose.boneCount)) return false;
    // A local array leaves the matrices shared by Update alone in this const query.
    glm::mat4 matrices[anim::kMaxBones];
    std::fill(matrices, matrices + std::min(skeleton.boneCount, anim::kMaxBones), glm::mat4(1.0f));
    anim::ComputeBoneMatrices(pose, skeleton, matrices);
    // A skinning matrix ends in the inverse bind, and multiplying by the bind cancels it. A bone
    // bound at height 1 and now at 1.5 has a skinning offset of 0.5; applied to the bind height it
    // gives 1.5 again.
    out = matrices[b] * glm::inverse(skeleton.inverseBind[b]);
    return true;
}

// During a crossfade this is still the state being left, as the name changes when the fade ends.
// Without a record it is empty.
std::string AnimatedMeshRuntime::GetStateName(EntityID entity) const {
    const auto it = m_Impl->entities.find(entity);
    if (it == m_Impl->entities.end() || !it->second.instance) return {};
    return it->second.instance->currentState;
}

// Kind 1 stores a bool, 2 an int, and other values a float, each in its own map. The name is not
// checked against the graph, so true says only that the entity has an instance.
bool AnimatedMeshRuntime::SetParameter(EntityID entity, const std::string& name, float value, int32_t kind) {
    const auto it = m_Impl->entities.find(entity);
    if (it == m_Impl->entities.end() || !it->second.instance) return false;
    anim::AnimGraphInstance& instance = *it->second.instance;
    if (kind == 1) {
        instance.boolParams[name] = value != 0.0f; // NaN counts as true
    } else if (kind == 2) {
        // NOTE: a float outside the int range (NaN and infinities among them) is undefined
        // behaviour when converted; NaN and infinities store 0, finite values are held to the range.
        int32_t i = 0;
        if (std::isfinite(value)) {
            // Clamped as double because a float cannot hold 2147483647 and would round it up out
            // of range. 3e9 ends at that limit.
            const double clamped = std::clamp(static_cast<double>(value), static_cast<double>(std::numeric_limits<int32_t>::min()),
                                              static_cast<double>(std::numeric_limits<int32_t>::max()));
            // The cast cuts towards zero: 2.9 becomes 2 and -2.9 becomes -2.
            i = static_cast<int32_t>(clamped);
        }
        instance.intParams[name] = i;
    } else {
        instance.floatParams[name] = value;
    }
    return true;
}

} // namespace nyra::rhi
