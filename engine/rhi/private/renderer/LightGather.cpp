/*
 * Collects the light components of a world into one SceneLighting for the frame. Each kind is
 * gathered in two passes, one over entities with a Transform and one that excludes them, so no
 * light is taken twice. Point, spot and area lists are rebuilt on every GatherSceneLights call,
 * while the sun is a single set of fields that the last light visited overwrites.
 */
#include "rhi/SceneLighting.h"

#include "rhi/private/renderer/SceneRecords.h"
#include "world/World.h"

namespace nyra::rhi {

SceneLighting::SceneLighting() = default;
SceneLighting::~SceneLighting() = default;
SceneLighting::SceneLighting(const SceneLighting&) = default;
SceneLighting& SceneLighting::operator=(const SceneLighting&) = default;

// Packs the scalars into the w components beside the vectors. The axes are stored as given,
// without normalising.
void SceneLighting::SubmitAreaLight(const AreaLight& light, const glm::vec3& position, const glm::vec3& right,
                                    const glm::vec3& up, const glm::vec3& forward) {
    AreaLightData d;
    d.positionAndShape = glm::vec4(position, static_cast<float>(light.shape));
    d.rightAndWidth = glm::vec4(right, light.width);
    d.upAndHeight = glm::vec4(up, light.height);
    d.forwardAndRadius = glm::vec4(forward, light.radius);
    d.colorAndIntensity = glm::vec4(light.color, light.intensity);
    d.rangeFalloffTwoSided = glm::vec4(light.range, light.falloffExponent, light.twoSided ? 1.0f : 0.0f, 0.0f);
    areaLights.push_back(d);
}

// With several directional lights the last one visited wins. `found` may be null and is only ever
// set to true, so the caller initialises it.
void GatherDirectionalLight(core::World& world, SceneLighting& lighting, bool* found, bool withTransform) {
    auto apply = [&](const DirectionalLight& light, const glm::vec3& direction) {
        lighting.sunDirection = direction;
        lighting.sunColor = light.color;
        lighting.sunIntensity = light.intensity;
        lighting.sunCastsShadows = light.castShadows;
        if (found) *found = true;
    };
    if (withTransform) {
        world.Each<DirectionalLight, Transform>([&](EntityID, DirectionalLight& l, Transform& t) {
            apply(l, t.rotation * l.direction);
        });
    } else {
        world.Each<DirectionalLight>(core::Exclude<Transform>{}, [&](EntityID, DirectionalLight& l) { apply(l, l.direction); });
    }
}

void GatherPointLights(core::World& world, SceneLighting& lighting, bool withTransform) {
    if (withTransform) {
        world.Each<PointLight, Transform>([&](EntityID, PointLight& l, Transform& t) {
            PointLight copy = l;
            // The light's own position is a world-axis offset: the entity's rotation and scale do
            // not affect it.
            copy.position = l.position + t.position;
            lighting.pointLights.push_back(copy);
        });
    } else {
        world.Each<PointLight>(core::Exclude<Transform>{}, [&](EntityID, PointLight& l) { lighting.pointLights.push_back(l); });
    }
}

void GatherSpotLights(core::World& world, SceneLighting& lighting, bool withTransform) {
    if (withTransform) {
        world.Each<SpotLight, Transform>([&](EntityID, SpotLight& l, Transform& t) {
            SpotLight copy = l;
            copy.position = l.position + t.position;
            // Only the direction turns with the entity; the position offset is added unrotated.
            copy.direction = t.rotation * l.direction;
            lighting.spotLights.push_back(copy);
        });
    } else {
        world.Each<SpotLight>(core::Exclude<Transform>{}, [&](EntityID, SpotLight& l) { lighting.spotLights.push_back(l); });
    }
}

void GatherAreaLights(core::World& world, SceneLighting& lighting, bool withTransform) {
    if (withTransform) {
        world.Each<AreaLight, Transform>([&](EntityID, AreaLight& l, Transform& t) {
            // The rotated unit axes give the light's frame, so it faces the entity's +Z.
            lighting.SubmitAreaLight(l, t.position, t.rotation * glm::vec3(1, 0, 0), t.rotation * glm::vec3(0, 1, 0),
                                     t.rotation * glm::vec3(0, 0, 1));
        });
    } else {
        world.Each<AreaLight>(core::Exclude<Transform>{}, [&](EntityID, AreaLight& l) {
            // Without a Transform the light sits at the origin, facing +Z.
            lighting.SubmitAreaLight(l, glm::vec3(0.0f), {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
        });
    }
}

void GatherSceneLights(core::World& world, SceneLighting& lighting) {
    // Only this sun field is reset. In a world with no directional light, the direction, colour
    // and intensity keep their earlier values.
    lighting.sunCastsShadows = true;
    bool found = false;
    GatherDirectionalLight(world, lighting, &found, false);
    // Running second lets a sun with a Transform override one without.
    GatherDirectionalLight(world, lighting, &found, true);
    // The gatherers only append, so without clearing, a reused SceneLighting would gain duplicates
    // on every call.
    lighting.pointLights.clear();
    lighting.spotLights.clear();
    lighting.areaLights.clear();
    GatherPointLights(world, lighting, true);
    GatherPointLights(world, lighting, false);
    GatherSpotLights(world, lighting, true);
    GatherSpotLights(world, lighting, false);
    GatherAreaLights(world, lighting, true);
    GatherAreaLights(world, lighting, false);
}

} // namespace nyra::rhi
