// The lights of one frame as the renderer receives them: the sun and ambient members and the
// point, spot and area light lists. The main loop refills them every frame before
// Renderer::DrawScene (Renderer derives from SceneLighting, so they are renderer members).
//
// Calling order per frame: sunCastsShadows = true, found = false; GatherDirectionalLight
// without then with Transform; clear the three lists; point, spot and area gathers, each with
// Transform first, then without. Main thread only.
#pragma once

#include <vector>

#include <glm/vec3.hpp>

#include "world/Components.h"

namespace nyra::core {
class World;
}

namespace nyra::rhi {

struct AreaLightData;

struct SceneLighting {
    glm::vec3 sunDirection{0.3f, 1.0f, 0.5f}; // towards the sun, not normalised
    glm::vec3 sunColor{1.0f, 0.95f, 0.85f};
    float sunIntensity = 3.0f;
    glm::vec3 ambientColor{0.4f, 0.45f, 0.6f};
    float ambientIntensity = 0.15f;
    bool sunOverride = false;   // while set the main loop leaves the sun alone
    bool sunCastsShadows = true;

    std::vector<PointLight> pointLights; // gather order; the first 64 are uploaded
    std::vector<SpotLight> spotLights;   // the first 32 are uploaded
    std::vector<AreaLightData> areaLights; // already in GPU form; the first 16 are uploaded

    SceneLighting();
    ~SceneLighting();
    SceneLighting(const SceneLighting&);
    SceneLighting& operator=(const SceneLighting&);

    // Appends one area light from its component, world position and world axes.
    void SubmitAreaLight(const AreaLight& light, const glm::vec3& position, const glm::vec3& right,
                         const glm::vec3& up, const glm::vec3& forward);
};

// Copies the world's lights into `lighting`. withTransform selects the entities that have a
// Transform (positions offset, directions rotated by it) or those that have none.
void GatherDirectionalLight(core::World& world, SceneLighting& lighting, bool* found, bool withTransform);
void GatherPointLights(core::World& world, SceneLighting& lighting, bool withTransform);
void GatherSpotLights(core::World& world, SceneLighting& lighting, bool withTransform);
void GatherAreaLights(core::World& world, SceneLighting& lighting, bool withTransform);

// The whole per-frame sequence above in its order.
void GatherSceneLights(core::World& world, SceneLighting& lighting);

} // namespace nyra::rhi
