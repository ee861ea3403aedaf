// The sky pass's procedural terms on the CPU, written as the sky fragment shader writes them
// (32-bit floats, GLSL's fract, floor, mix, smoothstep and exp): the star field, the cloud
// layer between heights 18 and 40 with the sun's shadow under it, and the earth's shadow
// after sunset. Pure functions, any
// thread; the renderer's tests hold the shader to them.
#pragma once

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace nyra::rhi::sky {

float Hash3(glm::vec3 p);
// A sparse star field: one cell in 200 of a 512-per-unit grid of directions holds a star.
glm::vec3 Stars(const glm::vec3& dir);
float CloudHash(glm::vec3 p);
float CloudNoise(const glm::vec3& p);
float CloudFbm(glm::vec3 p);
// Cloud density 0..1 at a world point for coverage c.
float CloudDensity(const glm::vec3& p, float coverage);
// The share of sunlight reaching p through the layer along sun (normalised) at coverage c.
float CloudShadow(const glm::vec3& p, const glm::vec3& sun, float coverage);
// 1 in daylight; below the horizon 0; otherwise how much sky faces away from a sun under it.
float EarthShadow(const glm::vec3& dir, const glm::vec3& sun);
glm::vec3 CloudAmbient(const glm::vec3& sky, float coverage, float earthShadow);
// Scattered light (rgb) and opacity (a) of the cloud layer along a view ray.
glm::vec4 Clouds(const glm::vec3& origin, const glm::vec3& dir, const glm::vec3& sun, float coverage,
                 const glm::vec3& sky, float earthShadow);

} // namespace nyra::rhi::sky
