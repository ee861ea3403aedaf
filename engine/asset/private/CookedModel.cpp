#include "asset/CookedModel.h"

#include <bit>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>

#include "core/Log.h"

namespace nyra::asset {

// NOTE: vertex, bone, matrix and key arrays are copied as whole blocks: their records in memory
// are their records in the file, which holds only on a little-endian machine.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr uint8_t kMagic[4] = {'N', 'M', 'S', 'H'};

class Writer {
public:
    explicit Writer(size_t capacity) { m_Out.reserve(capacity); }

    void U8(uint8_t v) { m_Out.push_back(v); }
    void U32(uint32_t v) { Bytes(&v, 4); }
    void I32(int32_t v) { Bytes(&v, 4); }
    void F32(float v) { Bytes(&v, 4); }
    void Count(size_t n) { U32(static_cast<uint32_t>(n)); }
    void String(const std::string& s) {
        Count(s.size());
        Bytes(s.data(), s.size());
    }
    void Bytes(const void* data, size_t size) {
        const auto* bytes = static_cast<const uint8_t*>(data);
        m_Out.insert(m_Out.end(), bytes, bytes + size);
    }
    template <typename T>
    void Array(const std::vector<T>& items) {
        Count(items.size());
        Bytes(items.data(), items.size() * sizeof(T));
    }
    std::vector<uint8_t> Take() { return std::move(m_Out); }

private:
    std::vector<uint8_t> m_Out;
};

// The records of an array, copied out of the image in one block. The file gives no alignment:
// a misaligned block is first moved to aligned scratch memory. Either way the vector is built by
// one block copy, never default-filled and then overwritten (which costs more than the copy).
template <typename T>
void AssignRecords(std::vector<T>& items, const uint8_t* at, uint32_t count) {
    static_assert(std::is_trivially_copyable_v<T> && alignof(T) <= alignof(std::max_align_t));
    const size_t size = size_t(count) * sizeof(T);
    if (count == 0) {
        items.clear();
        return;
    }
    if (reinterpret_cast<uintptr_t>(at) % alignof(T) == 0) {
        const T* first = reinterpret_cast<const T*>(at);
        items.assign(first, first + count);
        return;
    }
    thread_local std::vector<std::max_align_t> scratch;
    const size_t words = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t);
    if (scratch.size() < words) scratch.resize(words); // grown only: a resize up zero-fills
    std::memcpy(scratch.data(), at, size);
    const T* first = reinterpret_cast<const T*>(scratch.data());
    items.assign(first, first + count);
    // A thread keeps the scratch of ordinary models, not of the largest array it ever read.
    if (words * sizeof(std::max_align_t) > (size_t(16) << 20)) std::vector<std::max_align_t>().swap(scratch);
}

// A cursor over untrusted bytes: every read checks what remains first, in 64-bit arithmetic.
class Reader {
public:
    Reader(const uint8_t* bytes, size_t size) : m_At(bytes), m_Left(size) {}

    size_t Left() const { return m_Left; }
    bool Bytes(void* out, uint64_t size) {
        if (size > m_Left) return false;
        if (size > 0) std::memcpy(out, m_At, static_cast<size_t>(size));
        m_At += size;
        m_Left -= static_cast<size_t>(size);
        return true;
    }
    bool U8(uint8_t& v) { return Bytes(&v, 1); }
    bool U32(uint32_t& v) { return Bytes(&v, 4); }
    bool I32(int32_t& v) { return Bytes(&v, 4); }
    bool F32(float& v) { return Bytes(&v, 4); }
    bool Count(uint32_t& n, uint32_t limit) { return U32(n) && n <= limit; }
    bool String(std::string& s) {
        uint32_t length = 0;
        if (!U32(length) || length > m_Left) return false;
        s.assign(reinterpret_cast<const char*>(m_At), length);
        m_At += length;
        m_Left -= length;
        return true;
    }
    // A count-prefixed block of fixed-size records. The size check comes before the resize, so a
    // lying count cannot make the vector grow past the bytes that are there.
    template <typename T>
    bool Array(std::vector<T>& items, uint32_t limit) {
        uint32_t n = 0;
        if (!Count(n, limit)) return false;
        const uint64_t size = static_cast<uint64_t>(n) * sizeof(T);
        if (size > m_Left) return false;
        AssignRecords(items, m_At, n);
        m_At += size;
        m_Left -= static_cast<size_t>(size);
        return true;
    }

private:
    const uint8_t* m_At;
    size_t m_Left;
};

void WriteMaterial(Writer& w, const ModelMaterial& m) {
    w.String(m.name);
    w.Bytes(m.baseColor, sizeof(m.baseColor));
    w.F32(m.metallic);
    w.F32(m.roughness);
    w.String(m.baseColorTexture);
    w.String(m.normalTexture);
    w.String(m.metallicTexture);
}

bool ReadMaterial(Reader& r, ModelMaterial& m) {
    return r.String(m.name) && r.Bytes(m.baseColor, sizeof(m.baseColor)) && r.F32(m.metallic) &&
           r.F32(m.roughness) && r.String(m.baseColorTexture) && r.String(m.normalTexture) &&
           r.String(m.metallicTexture);
}

bool ReadMesh(Reader& r, ModelMesh& mesh) {
    uint8_t skinned = 0;
    if (!r.String(mesh.name) || !r.I32(mesh.materialIndex) || !r.U8(skinned)) return false;
    mesh.skinned = skinned != 0;
    return r.Array(mesh.mesh.vertices, kMaxCookedElements) && r.Array(mesh.mesh.indices, kMaxCookedElements);
}

bool ReadSkeleton(Reader& r, anim::Skeleton& skeleton) {
    uint32_t count = 0;
    if (!r.Count(count, anim::kMaxBones)) return false;
    if (!r.Bytes(skeleton.bones, static_cast<uint64_t>(count) * sizeof(anim::SkeletonBone))) return false;
    for (uint32_t i = 0; i < count; ++i) {
        anim::SkeletonBone& bone = skeleton.bones[i];
        // The writer always stores a terminator; a file that lacks one must not make a name run
        // into the next field.
        bone.name[sizeof(bone.name) - 1] = '\0';
        if (bone.parent < -1 || bone.parent >= static_cast<int64_t>(count)) return false;
    }
    skeleton.boneCount = count;
    return r.Bytes(skeleton.inverseBind, static_cast<uint64_t>(count) * sizeof(glm::mat4));
}

bool ReadClip(Reader& r, anim::AnimClip& clip) {
    uint32_t trackCount = 0;
    if (!r.String(clip.name) || !r.F32(clip.duration) || !r.Count(trackCount, kMaxCookedTracks)) return false;
    clip.tracks.resize(trackCount);
    for (anim::BoneTrack& track : clip.tracks) {
        if (!r.U32(track.bone) || !r.Array(track.keys, kMaxCookedElements)) return false;
    }
    uint32_t floatCount = 0;
    // Each float track needs at least its id and key count: a count that cannot fit is refused
    // before the vector grows.
    if (!r.Count(floatCount, kMaxCookedFloatTracks) || static_cast<uint64_t>(floatCount) * 8 > r.Left()) return false;
    clip.curves.resize(floatCount);
    for (anim::FloatTrack& curve : clip.curves) {
        if (!r.I32(curve.id) || !r.Array(curve.keys, kMaxCookedElements)) return false;
    }
    return true;
}

// The exact size of the image, so that the writer allocates once.
size_t ImageSize(const Model& model) {
    auto text = [](const std::string& s) { return 4 + s.size(); };
    size_t size = 4 + 4 + text(model.name) + 1 + 4;
    for (const ModelMaterial& m : model.materials)
        size += text(m.name) + 24 + text(m.baseColorTexture) + text(m.normalTexture) + text(m.metallicTexture);
    size += 4;
    for (const ModelMesh& mesh : model.meshes)
        size += text(mesh.name) + 4 + 1 + 4 + mesh.mesh.vertices.size() * sizeof(rhi::Vertex) + 4 +
                mesh.mesh.indices.size() * 4;
    if (model.skinned)
        size += 4 + size_t(std::min(model.skeleton.boneCount, anim::kMaxBones)) * (sizeof(anim::SkeletonBone) + 64);
    size += 4;
    for (const anim::AnimClip& clip : model.clips) {
        size += text(clip.name) + 4 + 4 + 4;
        for (const anim::BoneTrack& track : clip.tracks) size += 8 + track.keys.size() * sizeof(anim::TransformKey);
        for (const anim::FloatTrack& curve : clip.curves) size += 8 + curve.keys.size() * sizeof(anim::FloatKey);
    }
    return size;
}

} // namespace

std::vector<uint8_t> SerializeModel(const Model& model) {
    Writer w(ImageSize(model));
    w.Bytes(kMagic, 4);
    w.U32(kCookedModelVersion);
    w.String(model.name);
    w.U8(model.skinned ? 1 : 0);

    w.Count(model.materials.size());
    for (const ModelMaterial& m : model.materials) WriteMaterial(w, m);

    w.Count(model.meshes.size());
    for (const ModelMesh& mesh : model.meshes) {
        w.String(mesh.name);
        w.I32(mesh.materialIndex);
        w.U8(mesh.skinned ? 1 : 0);
        w.Array(mesh.mesh.vertices);
        w.Array(mesh.mesh.indices);
    }

    if (model.skinned) {
        const uint32_t count = std::min(model.skeleton.boneCount, anim::kMaxBones);
        w.U32(count);
        w.Bytes(model.skeleton.bones, size_t(count) * sizeof(anim::SkeletonBone));
        w.Bytes(model.skeleton.inverseBind, size_t(count) * sizeof(glm::mat4));
    }

    w.Count(model.clips.size());
    for (const anim::AnimClip& clip : model.clips) {
        w.String(clip.name);
        w.F32(clip.duration);
        w.Count(clip.tracks.size());
        for (const anim::BoneTrack& track : clip.tracks) {
            w.U32(track.bone);
            w.Array(track.keys);
        }
        w.Count(clip.curves.size());
        for (const anim::FloatTrack& curve : clip.curves) {
            w.I32(curve.id);
            w.Array(curve.keys);
        }
    }
    return w.Take();
}

Model DeserializeModel(const uint8_t* bytes, size_t size) {
    Model model;
    if (bytes == nullptr || size < 4 || std::memcmp(bytes, kMagic, 4) != 0) return model;
    Reader r(bytes + 4, size - 4);
    uint32_t version = 0;
    if (!r.U32(version) || version != kCookedModelVersion) {
        LogRendering.Error("DeserializeModel: unsupported NMSH version {}", version);
        return model;
    }

    uint8_t skinned = 0;
    uint32_t materialCount = 0;
    if (!r.String(model.name) || !r.U8(skinned) || !r.Count(materialCount, kMaxCookedMaterials)) return model;
    model.skinned = skinned != 0;
    model.materials.resize(materialCount);
    for (ModelMaterial& m : model.materials) {
        if (!ReadMaterial(r, m)) return model;
    }

    uint32_t meshCount = 0;
    // A mesh needs at least 17 bytes (name length, material, flag, two counts).
    if (!r.Count(meshCount, kMaxCookedMeshes) || static_cast<uint64_t>(meshCount) * 17 > r.Left()) return model;
    model.meshes.resize(meshCount);
    for (ModelMesh& mesh : model.meshes) {
        if (!ReadMesh(r, mesh)) return model;
    }

    if (model.skinned && !ReadSkeleton(r, model.skeleton)) return model;

    uint32_t clipCount = 0;
    // A clip needs at least 16 bytes (name length, duration, two counts).
    if (!r.Count(clipCount, kMaxCookedClips) || static_cast<uint64_t>(clipCount) * 16 > r.Left()) return model;
    model.clips.resize(clipCount);
    for (anim::AnimClip& clip : model.clips) {
        if (!ReadClip(r, clip)) return model;
    }
    model.loaded = true;
    return model;
}

} // namespace nyra::asset
