// The bones and sockets of a skeleton file (".nyraskel", read by the scripting host), and the
// small operations its loader and the socket queries use: finding bones and sockets by name,
// composing a bone's model-space matrix, and turning a position with Euler angles in degrees
// into a matrix. Plain data; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace nyra::asset {

// T x R: the translation by `position` after glm's eulerAngleXYZ of the angles (degrees).
glm::mat4 EulerDegreesToMatrix(const glm::vec3& position, const glm::vec3& rotationDegrees);

struct SkeletonFile {
    struct Bone {
        std::string name;
        int32_t parent = -1;        // index into bones; negative for a root
        glm::vec3 position{0.0f};
        glm::vec3 rotation{0.0f};   // degrees
    };
    struct Socket {
        std::string name;
        std::string bone;           // the bone it hangs from, by name
        glm::vec3 position{0.0f};
        glm::vec3 rotation{0.0f};   // degrees
    };

    std::string source;         // the asset the skeleton came from; kept, not used
    std::vector<Bone> bones;
    std::vector<Socket> sockets;

    // The first bone of exactly that name, or -1.
    int32_t FindBone(const std::string& name) const;
    // The first socket of exactly that name, or null.
    const Socket* FindSocket(const std::string& name) const;
    // The bone's model-space matrix: its local matrix after every ancestor's. The identity for an
    // index outside the bone list; a parent cycle ends after bone count + 1 steps.
    glm::mat4 ModelTransform(int32_t bone) const;
};

} // namespace nyra::asset
