// An analytic ray caster over axis-aligned boxes and a ground plane, and a synthetic step-over
// clip of the biped, for the traversal tests and benchmarks.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include <glm/glm.hpp>

#include "anim/Traversal.h"

namespace nyra::test {

struct Box {
    glm::vec3 min, max;
};

struct BoxWorld {
    std::vector<Box> boxes;
    bool hasGround = true;
    float groundY = 0.0f;

    // Clips the ray against the three pairs of box faces and keeps the nearest entry. From z = 0
    // along +Z, a box from 1 to 1.5 gives t0 = 1, t1 = 1.5 and normal -Z. Distances are multiples
    // of dir, so dir must have unit length for them to be metres.
    anim::RayHit Cast(const glm::vec3& origin, const glm::vec3& dir, float maxDistance) const {
        anim::RayHit best;
        float bestT = maxDistance;
        for (const Box& b : boxes) {
            float t0 = 0.0f, t1 = bestT;
            int axis = -1;
            float sign = 0.0f;
            bool miss = false;
            for (int a = 0; a < 3 && !miss; ++a) {
                // A ray parallel to these faces never crosses them, so it misses unless it starts
                // between them. This also avoids dividing by zero.
                if (std::abs(dir[a]) < 1e-12f) {
                    miss = origin[a] < b.min[a] || origin[a] > b.max[a];
                    continue;
                }
                float n = (b.min[a] - origin[a]) / dir[a], f = (b.max[a] - origin[a]) / dir[a];
                // Entering by the min face gives a normal of -1 on this axis; the swap means the
                // max face comes first.
                float s = -1.0f;
                if (n > f) std::swap(n, f), s = 1.0f;
                if (n > t0) t0 = n, axis = a, sign = s;
                t1 = std::min(t1, f);
                miss = t0 > t1;
            }
            if (miss || axis < 0 || t0 >= bestT) continue; // starting inside counts as no hit
            bestT = t0;
            best.hit = true;
            best.distance = t0;
            best.point = origin + dir * t0;
            best.normal = glm::vec3(0.0f);
            best.normal[axis] = sign;
        }
        if (hasGround && dir.y < 0.0f) {
            const float t = (groundY - origin.y) / dir.y;
            if (t >= 0.0f && t < bestT) {
                best.hit = true;
                best.distance = t;
                best.point = origin + dir * t;
                best.normal = glm::vec3(0, 1, 0);
            }
        }
        return best;
    }

    anim::RayCast Caster() const {
        // The lambda keeps a pointer to this world, so the world must outlive the caster.
        return [this](const glm::vec3& o, const glm::vec3& d, float m) { return Cast(o, d, m); };
    }
};

} // namespace nyra::test
