/*
 * Keeps a capped list of box-shaped decals and turns it into per-instance records. A decal's
 * matrices are built once, when it is added; each update then ages the timed decals, drops the
 * expired ones and rebuilds the instance list from the rest. A new decal therefore reaches the
 * instances only with the next update, while clearing empties both lists at once.
 */
#include "rhi/DecalManager.h"

#include <algorithm>

#include <glm/gtc/matrix_transform.hpp>
#include <glm/matrix.hpp>

#include "core/Log.h"

namespace nyra::rhi {

uint32_t DecalManager::AddDecal(const glm::vec3& position, const glm::vec3& halfExtents, const glm::quat& rotation,
                                const glm::vec4& color, float lifetime, int32_t textureId) {
    if (decals.size() >= maxDecals) {
        LogRendering.Warn("DecalManager: {} decals alive, the new decal is dropped", decals.size());
        return 0xFFFFFFFFu;
    }
    Decal d;
    d.position = position;
    d.halfExtents = halfExtents;
    d.rotation = rotation;
    d.textureId = textureId;
    d.color = color;
    d.lifetime = lifetime;
    d.age = 0.0f;
    // The cube mesh spans -0.5..0.5, so the box is scaled by the whole extents.
    d.box = glm::translate(glm::mat4(1.0f), position) * glm::mat4_cast(rotation) *
            glm::scale(glm::mat4(1.0f), halfExtents * 2.0f);
    d.projection = glm::inverse(d.box);
    decals.push_back(d);
    return static_cast<uint32_t>(decals.size() - 1);
}

void DecalManager::Update(float dt) {
    for (Decal& d : decals)
        if (d.lifetime > 0.0f) d.age += dt;
    decals.erase(std::remove_if(decals.begin(), decals.end(),
                                [](const Decal& d) { return d.lifetime > 0.0f && d.age >= d.lifetime; }),
                 decals.end());
    instances.clear();
    instances.reserve(decals.size());
    for (const Decal& d : decals) {
        DecalInstance instance;
        instance.projection = d.projection;
        instance.box = d.box;
        instance.color = d.color;
        const float fadeStart = 0.8f * d.lifetime;
        // A timed decal keeps its full alpha for 80% of its life, then fades linearly to zero:
        // with lifetime 10 and age 9, fadeStart is 8 and the alpha is halved. A lifetime of zero
        // or less never ages, expires or fades.
        if (d.lifetime > 0.0f && d.age > fadeStart) instance.color.a *= 1.0f - (d.age - fadeStart) / (0.2f * d.lifetime);
        instances.push_back(instance);
    }
}

void DecalManager::Clear() {
    decals.clear();
    instances.clear();
}

} // namespace nyra::rhi
