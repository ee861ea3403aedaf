// Socket positions for nyra.getSocket: a named attachment point of an entity's model, looked
// up first among the sockets of the model's ".meshsettings" sidecar, then in the model's
// skeleton file (the model path + ".nyraskel"), where a socket hangs on a bone: the bone's
// animated pose when the animated-mesh runtime animates the entity, else the file's bind pose
// scaled by the model's import scale. Skeleton files are read once per model path and kept for
// the life of the process, a failed read too. Any failure answers false; a skeleton file with a
// wrongly typed "name" or "source" also logs one Asset warning.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <glm/vec3.hpp>

#include "asset/SkeletonFile.h"
#include "world/EntityID.h"

namespace nyra::core {
class World;
}
namespace nyra::rhi {
class AnimatedMeshRuntime;
}

namespace nyra::scripting {

// The skeleton a file's text describes; none when it is not a JSON object or a "name" or
// "source" is not a string (`error` then says what). Never throws.
std::optional<asset::SkeletonFile> ParseSkeletonFile(std::string_view text, std::string* error = nullptr);

// The cached skeleton of a model path (loaded on first use through the content file system);
// null when the file is missing or unusable. The pointer stays valid for the process. Any
// thread: one mutex guards the cache.
const asset::SkeletonFile* FindSkeleton(const std::string& modelPath);

// The world position of the entity's socket: the entity's own Transform times the socket's
// model-space matrix (the model-space position without a Transform). `meshes` may be null.
bool FindSocketPosition(const core::World& world, const rhi::AnimatedMeshRuntime* meshes, EntityID entity,
                        const std::string& socket, glm::vec3& position);

} // namespace nyra::scripting
