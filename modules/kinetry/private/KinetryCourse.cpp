/*
 * Answers height and ray queries in closed form and builds the blocks drawn for the same course.
 * Downward rays go to the ground sampler, all others through a slab test on the box table. The
 * obstacles come from that shared table, but the ramp, plateau and stair dimensions are written
 * out in both the sampler and the entity builder, so they must be changed together or the
 * character will no longer walk on the drawn surface.
 */
#include "kinetry/KinetryCourse.h"

#include <algorithm>
#include <cmath>

#include <glm/geometric.hpp>
#include <glm/gtc/quaternion.hpp>

#include "world/Components.h"
#include "world/Transform.h"

namespace nyra::kinetry {

anim::GroundSample SampleCourseGround(const glm::vec3& p) {
    anim::GroundSample g;
    g.normal = glm::vec3(0.0f, 1.0f, 0.0f);
    g.hit = true;
    if (std::fabs(p.x) <= 2.0f) {
        if (p.z < 6.0f) {
            g.height = 0.0f;
        } else if (p.z < 12.0f) {
            g.height = (p.z - 6.0f) * 1.2f / 6.0f;
            g.normal = glm::normalize(glm::vec3(0.0f, 6.0f, -1.2f));
        } else if (p.z < 14.0f) {
            g.height = 1.2f;
        } else {
            // The first tread already lies one step below the plateau: z = 14.3 gives 1.2 - (0 +
            // 1) * 0.2 = 1.0 and z = 14.7 gives 0.8; the clamp holds 0 beyond the last stair.
            g.height = std::max(0.0f, 1.2f - (std::floor((p.z - 14.0f) / 0.6f) + 1.0f) * 0.2f);
        }
    }
    float top = 0.0f;
    for (const CourseBox& b : kCourseBoxes) {
        if (p.x >= b.min.x && p.x <= b.max.x && p.z >= b.min.z && p.z <= b.max.z) top = std::max(top, b.max.y);
    }
    if (top > g.height) {
        g.height = top;
        g.normal = glm::vec3(0.0f, 1.0f, 0.0f);
    }
    return g;
}

anim::RayHit RaycastCourse(const glm::vec3& o, const glm::vec3& v, float maxDistance) {
    anim::RayHit result;
    result.normal = glm::vec3(0.0f, 1.0f, 0.0f);
    if (v.y < -0.9f) {
        // Sampled straight below the origin, ignoring any slant of the ray; an origin under the
        // surface makes d negative and does not hit.
        const float g = SampleCourseGround(o).height;
        const float d = o.y - g;
        if (d >= 0.0f && d <= maxDistance) {
            result.hit = true;
            result.point = glm::vec3(o.x, g, o.z);
            result.distance = d;
        }
        return result;
    }
    float best = maxDistance;
    for (const CourseBox& b : kCourseBoxes) {
        // The ray is inside the box between its latest entry and earliest exit over the axes. From
        // (-6, 0.2, 3) along +z with maxDistance 2, the bar gives enter 1, leave 1.25 and normal
        // -z.
        float enter = 0.0f, leave = maxDistance, normalSign = 0.0f;
        int axis = -1;
        bool missed = false;
        for (int a = 0; a < 3 && !missed; ++a) {
            // Parallel to these two faces: dividing by v[a] is avoided, and the origin must
            // already lie between them.
            if (std::fabs(v[a]) < 1e-8f) {
                if (o[a] < b.min[a] || o[a] > b.max[a]) missed = true;
                continue;
            }
            float t1 = (b.min[a] - o[a]) / v[a], t2 = (b.max[a] - o[a]) / v[a], sign = -1.0f;
            if (t1 > t2) std::swap(t1, t2), sign = 1.0f;
            leave = std::min(leave, t2);
            if (t1 > enter) enter = t1, axis = a, normalSign = sign;
            if (leave < enter) missed = true;
        }
        // An origin inside the box has no entering face: the box does not count.
        if (missed || axis < 0 || !(enter < best)) continue;
        // Lowering best keeps the nearest box whatever the table order; the strict comparison
        // leaves out a face exactly at maxDistance.
        best = enter;
        result.hit = true;
        result.distance = enter;
        result.point = o + v * enter;
        result.normal = glm::vec3(0.0f);
        result.normal[axis] = normalSign;
    }
    return result;
}

namespace {
// `position` is the block's centre and `scale` its full edge lengths.
void AddBlock(core::World& world, const glm::vec3& position, const glm::quat& rotation, const glm::vec3& scale,
              const glm::vec3& colour, float roughness) {
    const EntityID e = world.CreateEntity();
    Transform t;
    t.position = position;
    t.rotation = rotation;
    t.scale = scale;
    world.AddComponent(e, t);
    world.AddComponent(e, MeshComponent{0, 0, true, true});
    MaterialParams m;
    m.baseColor = glm::vec4(colour, 1.0f);
    m.metallic = 0.0f;
    m.roughness = roughness;
    world.AddComponent(e, m);
}
} // namespace

size_t CreateCourseEntities(core::World& world) {
    size_t made = 0;
    const EntityID sun = world.CreateEntity();
    world.AddComponent(sun, Transform{});
    world.AddComponent(sun, DirectionalLight{glm::normalize(glm::vec3(0.4f, 0.8f, 0.3f)), glm::vec3(1.0f, 0.96f, 0.9f),
                                             1.2f, true});
    ++made;
    const glm::quat identity(1.0f, 0.0f, 0.0f, 0.0f);
    const glm::vec3 stone(0.42f, 0.4f, 0.36f);
    AddBlock(world, {0.0f, -0.05f, 0.0f}, identity, {80.0f, 0.1f, 80.0f}, {0.12f, 0.13f, 0.15f}, 0.85f);
    // The ramp's top face runs from 0 at z = 6 to 1.2 at z = 12.
    const glm::quat ramp = glm::angleAxis(-std::atan2(1.2f, 6.0f), glm::vec3(1.0f, 0.0f, 0.0f));
    // The top face's midpoint (0, 0.6, 9) is shifted by half the thickness along the tilted
    // normal, so that the top, not the centre, lies on the slope; its length is sqrt(6 * 6 + 1.2 *
    // 1.2).
    AddBlock(world, glm::vec3(0.0f, 0.6f, 9.0f) + ramp * glm::vec3(0.0f, -0.15f, 0.0f), ramp,
             {4.0f, 0.3f, std::sqrt(37.44f)}, stone, 0.8f);
    AddBlock(world, {0.0f, 0.6f, 13.0f}, identity, {4.0f, 1.2f, 2.0f}, stone, 0.8f);
    made += 3;
    for (int k = 0; k < 6; ++k) {
        const float h = 1.2f - 0.2f * static_cast<float>(k + 1);
        // The height reaches 0, give or take rounding, at k = 5, which leaves five stairs.
        if (h <= 1e-4f) break;
        AddBlock(world, {0.0f, h / 2.0f, 14.3f + 0.6f * static_cast<float>(k)}, identity, {4.0f, h, 0.6f},
                 k % 2 == 0 ? glm::vec3(0.55f, 0.5f, 0.42f) : stone, 0.8f);
        ++made;
    }
    for (const CourseBox& b : kCourseBoxes) {
        AddBlock(world, (b.min + b.max) * 0.5f, identity, b.max - b.min, {0.7f, 0.38f, 0.16f}, 0.8f);
        ++made;
    }
    for (int i = -3; i <= 3; ++i) {
        for (int j = -3; j <= 3; ++j) {
            // Keeps 25 of the 49 grid points; the next test drops 6 more, leaving the 19 of
            // kCoursePosts.
            if ((i + j) % 2 != 0) continue;
            if (j >= 0 && (i == 0 || i == -1 || i == -2)) continue; // on the course
            const bool onAxis = i == 0 || j == 0;
            AddBlock(world, {4.0f * static_cast<float>(i), 0.25f, 4.0f * static_cast<float>(j)}, identity,
                     {0.15f, 0.5f, 0.15f}, onAxis ? glm::vec3(0.95f, 0.55f, 0.15f) : glm::vec3(0.35f, 0.4f, 0.5f), 0.6f);
            ++made;
        }
    }
    return made;
}

} // namespace nyra::kinetry
