#include "world/Transform.h"

namespace nyra {

glm::mat4 Transform::ToMatrix() const {
    const float x = rotation.x, y = rotation.y, z = rotation.z, w = rotation.w;
    // The rotation columns, scaled per axis; written out rather than through glm::mat4_cast so
    // that the unnormalised quaternion is taken exactly as stored.
    glm::mat4 m(1.0f);
    m[0] = glm::vec4(1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y + w * z), 2.0f * (x * z - w * y), 0.0f) * scale.x;
    m[1] = glm::vec4(2.0f * (x * y - w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z + w * x), 0.0f) * scale.y;
    m[2] = glm::vec4(2.0f * (x * z + w * y), 2.0f * (y * z - w * x), 1.0f - 2.0f * (x * x + y * y), 0.0f) * scale.z;
    m[3] = glm::vec4(position, 1.0f);
    return m;
}

} // namespace nyra
