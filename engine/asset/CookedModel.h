// The cooked model format (".nmesh", named by appending to the source model's whole path): the
// whole Model as one little-endian byte image, read front to back without padding, offsets or
// checksum.
//
//   "NMSH", version 1, name, skinned byte
//   materials: count, then name, baseColor (4 f32), metallic, roughness, three texture paths
//   meshes: count, then name, materialIndex (i32), skinned byte, vertex count and 100-byte
//           vertices, index count and u32 indices
//   skeleton (only when skinned): bone count, 108-byte bones, 64-byte inverse bind matrices
//   clips: count, then name, duration, tracks (bone i32, key count, 44-byte keys), float tracks
//          (id i32, key count, 8-byte keys)
//
// Counts are u32; a string is a u32 length and its bytes. Any thread; no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "asset/Model.h"

namespace nyra::asset {

inline constexpr uint32_t kCookedModelVersion = 1;

// The largest counts a reader accepts (the value itself is accepted).
inline constexpr uint32_t kMaxCookedMaterials = 4096;
inline constexpr uint32_t kMaxCookedMeshes = 65536;
inline constexpr uint32_t kMaxCookedElements = 0x4000000; // vertices, indices and keys of one array
inline constexpr uint32_t kMaxCookedClips = 4096;
inline constexpr uint32_t kMaxCookedTracks = 256;
inline constexpr uint32_t kMaxCookedFloatTracks = 65536;

// The image of the model; the loaded flag is not looked at.
std::vector<uint8_t> SerializeModel(const Model& model);

// The model read from an image; its loaded flag tells success. A short image or a wrong magic
// fails silently; an unsupported version logs one Rendering error ("DeserializeModel:
// unsupported NMSH version {}"); a count over its limit, a field past the end or a bone whose
// parent is outside -1..boneCount-1 fails silently. Every bone name comes back NUL-terminated.
// On failure the other fields are not to be used. Bytes after the last clip are ignored.
Model DeserializeModel(const uint8_t* bytes, size_t size);

} // namespace nyra::asset
