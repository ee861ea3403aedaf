/*
 * Looks up bones and sockets by name and turns a bone's chain of local poses into one model-space
 * matrix.
 */
#include "asset/SkeletonFile.h"

#define GLM_ENABLE_EXPERIMENTAL
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtx/euler_angles.hpp>

namespace nyra::asset {

glm::mat4 EulerDegreesToMatrix(const glm::vec3& position, const glm::vec3& rotationDegrees) {
    const glm::vec3 radians = rotationDegrees * 0.017453292f;
    return glm::translate(glm::mat4(1.0f), position) * glm::eulerAngleXYZ(radians.x, radians.y, radians.z);
}

int32_t SkeletonFile::FindBone(const std::string& name) const {
    for (size_t i = 0; i < bones.size(); ++i) {
        if (bones[i].name == name) return static_cast<int32_t>(i);
    }
    return -1;
}

const SkeletonFile::Socket* SkeletonFile::FindSocket(const std::string& name) const {
    for (const Socket& socket : sockets) {
        if (socket.name == name) return &socket;
    }
    return nullptr;
}

glm::mat4 SkeletonFile::ModelTransform(int32_t bone) const {
    glm::mat4 m(1.0f);
    const size_t count = bones.size();
    int64_t b = bone;
    // Walks from the bone up to its root and multiplies each parent on the left, so the root's
    // transform is outermost. A negative or too large index ends the walk, which gives identity
    // for a bad bone, and the step limit ends it when parents form a loop.
    for (size_t steps = 0; b >= 0 && static_cast<size_t>(b) < count && steps <= count + 1; ++steps) {
        const Bone& current = bones[static_cast<size_t>(b)];
        m = EulerDegreesToMatrix(current.position, current.rotation) * m;
        b = current.parent;
    }
    return m;
}

} // namespace nyra::asset
