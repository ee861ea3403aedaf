/*
 * Finds where a named socket of an entity's mesh lies, using import settings first and a skeleton
 * file beside the model second. Skeleton files are parsed from JSON once per model path and held
 * in a mutex-guarded cache, which also remembers failures. The socket's own offset is combined
 * with its bone's matrix, live if the mesh runtime has one and otherwise built from the file, and
 * then with the entity's transform.
 */
#include "scripting/SkeletonSockets.h"

#include <memory>
#include <mutex>
#include <unordered_map>

#include <glm/gtc/matrix_transform.hpp>
#include <nlohmann/json.hpp>

#include "anim/AnimatedMeshRuntime.h"
#include "asset/MeshImportSettings.h"
#include "core/Log.h"
#include "core/VirtualFileSystem.h"
#include "world/Components.h"
#include "world/Transform.h"
#include "world/World.h"

namespace nyra::scripting {
namespace {

// FNV-1a 64 over the path bytes: the cache is keyed by the exact text of the model path.
struct PathHash {
    size_t operator()(const std::string& path) const {
        uint64_t hash = 14695981039346656037ull;
        for (const char c : path) {
            // The cast matters where char is signed: a byte above 0x7F would otherwise be
            // sign-extended and flip the upper bits of the hash.
            hash ^= static_cast<uint8_t>(c);
            hash *= 1099511628211ull;
        }
        return static_cast<size_t>(hash);
    }
};

// A null entry means the file was looked for and could not be used. Holding the skeletons by
// unique_ptr keeps their addresses fixed when the map grows, and FindSkeleton hands those
// addresses out.
struct SkeletonCache {
    std::mutex mutex;
    std::unordered_map<std::string, std::unique_ptr<asset::SkeletonFile>, PathHash> entries;
};

SkeletonCache& Cache() {
    static SkeletonCache cache;
    return cache;
}

// A string member, "" when absent; false when present with another type.
bool ReadName(const nlohmann::json& object, const char* key, std::string& out) {
    const auto it = object.find(key);
    if (it == object.end()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

} // namespace

// Lenient about structure, strict about names: missing lists and entries that are not objects are
// passed over, but a name of the wrong type rejects the whole file. The error pointer may be null.
std::optional<asset::SkeletonFile> ParseSkeletonFile(std::string_view text, std::string* error) {
    const nlohmann::json document = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (!document.is_object()) {
        if (error) *error = "not a JSON object";
        return std::nullopt;
    }
    asset::SkeletonFile skeleton;
    if (!ReadName(document, "source", skeleton.source)) {
        if (error) *error = "\"source\" is not a string";
        return std::nullopt;
    }
    // Bones first: integer bone references of sockets index the final bone list.
    if (const auto bones = document.find("bones"); bones != document.end() && bones->is_array()) {
        for (const nlohmann::json& entry : *bones) {
            if (!entry.is_object()) continue;
            asset::SkeletonFile::Bone bone;
            if (!ReadName(entry, "name", bone.name)) {
                if (error) *error = "a bone \"name\" is not a string";
                return std::nullopt;
            }
            const auto parent = entry.find("parent");
            if (parent != entry.end() && parent->is_number_integer()) {
                const int64_t index = parent->get<int64_t>();
                // Anything outside 0 to INT32_MAX becomes -1 before the narrowing cast could turn
                // it into another index; 3000000000, for instance, ends up as -1.
                bone.parent = index >= 0 && index <= INT32_MAX ? static_cast<int32_t>(index) : -1;
            }
            bone.position = asset::JsonGetVec3(entry, "position");
            bone.rotation = asset::JsonGetVec3(entry, "rotation");
            skeleton.bones.push_back(std::move(bone));
        }
    }
    if (const auto sockets = document.find("sockets"); sockets != document.end() && sockets->is_array()) {
        for (const nlohmann::json& entry : *sockets) {
            if (!entry.is_object()) continue;
            asset::SkeletonFile::Socket socket;
            if (!ReadName(entry, "name", socket.name)) {
                if (error) *error = "a socket \"name\" is not a string";
                return std::nullopt;
            }
            // Sockets are looked up by name, so one without a name could not be asked for.
            if (socket.name.empty()) continue;
            if (const auto bone = entry.find("bone"); bone != entry.end()) {
                if (bone->is_string()) {
                    socket.bone = bone->get<std::string>();
                } else if (bone->is_number_integer()) {
                    const int64_t index = bone->get<int64_t>();
                    // References by number are turned into bone names here, so later lookups deal
                    // with names only. With two bones, index 1 takes the second one's name and
                    // index 2 leaves the socket's bone unset.
                    if (index >= 0 && static_cast<uint64_t>(index) < skeleton.bones.size())
                        socket.bone = skeleton.bones[static_cast<size_t>(index)].name;
                }
            }
            socket.position = asset::JsonGetVec3(entry, "position");
            socket.rotation = asset::JsonGetVec3(entry, "rotation");
            skeleton.sockets.push_back(std::move(socket));
        }
    }
    return skeleton;
}

// The lock is held through reading and parsing, so two threads asking for the same model do not
// load it twice. Entries are not erased or replaced here, which keeps the returned pointer valid
// after the lock is released. A file changed on disk later is not picked up.
const asset::SkeletonFile* FindSkeleton(const std::string& modelPath) {
    SkeletonCache& cache = Cache();
    const std::lock_guard lock(cache.mutex);
    const auto found = cache.entries.find(modelPath);
    if (found != cache.entries.end()) return found->second.get();
    // The entry exists from here on, so a file that fails is not looked for again.
    std::unique_ptr<asset::SkeletonFile>& entry = cache.entries[modelPath];
    // The suffix is added to the full path, extension included: "hero.fbx" leads to
    // "hero.fbx.nyraskel".
    const std::string path = modelPath + ".nyraskel";
    const std::optional<std::vector<uint8_t>> bytes = core::VirtualFileSystem::Get().ReadFile(path);
    if (!bytes) return nullptr;
    std::string error;
    std::optional<asset::SkeletonFile> skeleton =
        ParseSkeletonFile(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), &error);
    if (!skeleton) {
        // A file that is not an object says nothing for itself; a wrongly typed name is a
        // mistake its author wants to hear about.
        if (error != "not a JSON object") LogAsset.Warn("Skeleton file {}: {}", path, error);
        return nullptr;
    }
    entry = std::make_unique<asset::SkeletonFile>(std::move(*skeleton));
    return entry.get();
}

// Writes position only when it returns true. The result is in world space if the entity has a
// Transform and in model space if it has none.
bool FindSocketPosition(const core::World& world, const rhi::AnimatedMeshRuntime* meshes, EntityID entity,
                        const std::string& socketName, glm::vec3& position) {
    if (!world.IsAlive(entity)) return false;
    const MeshAsset* mesh = world.GetComponent<MeshAsset>(entity);
    if (!mesh) return false;
    const std::string model(mesh->path, strnlen(mesh->path, sizeof(mesh->path)));
    const asset::MeshImportSettings& settings = asset::LoadMeshSettings(model);

    glm::mat4 local(1.0f);
    bool found = false;
    // The first socket of that name wins, and a match here means the skeleton file is not
    // consulted at all.
    for (const asset::MeshSocket& socket : settings.sockets) {
        if (socket.name != socketName) continue;
        local = asset::EulerDegreesToMatrix(socket.position, socket.rotation);
        found = true;
        break;
    }
    if (!found) {
        const asset::SkeletonFile* skeleton = FindSkeleton(model);
        if (!skeleton) return false;
        const asset::SkeletonFile::Socket* socket = skeleton->FindSocket(socketName);
        if (!socket) return false;
        glm::mat4 bone(1.0f);
        // The runtime's matrix follows the current animation. Without a runtime, or when it has no
        // matrix for this bone, the pose stored in the file takes its place.
        if (!meshes || !meshes->GetBoneMatrix(entity, socket->bone, bone)) {
            // The import scale is applied on the left, so it shrinks or grows the bone's offset as
            // well: with a scale of 0.01, a bone at height 100 comes out at height 1.
            const glm::mat4 scale = glm::scale(glm::mat4(1.0f), glm::vec3(settings.importScale));
            bone = scale * skeleton->ModelTransform(skeleton->FindBone(socket->bone));
        }
        // The socket offset is multiplied on the right because it is given relative to the bone
        // and must turn with it.
        local = bone * asset::EulerDegreesToMatrix(socket->position, socket->rotation);
    }
    const Transform* transform = world.GetComponent<Transform>(entity);
    const glm::mat4 placed = transform ? transform->ToMatrix() * local : local;
    // The last column is where the matrix sends the origin, that is, the socket point itself.
    position = glm::vec3(placed[3]);
    return true;
}

} // namespace nyra::scripting
