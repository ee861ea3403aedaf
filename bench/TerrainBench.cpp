// Landscape mesh and splat-map building against a plain loop writing the same number of vertex
// records (or texels), and decoding a 1080p feedback read-back against a plain scan of the same
// buffer, all in the same run.
//   counters: items/s of each; ratio = plain time / measured time
#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "rhi/Landscape.h"
#include "rhi/private/renderer/terrain/RVTFeedback.h"

namespace {

using namespace nyra::rhi;

// Builds the input for the mesh and splat-map benchmarks: a square field of points * points
// heights, stored row by row as x + z * points. Resize has to come first, because the loop indexes
// heights and layers directly and never grows them.
Landscape Hills(uint32_t points) {
    Landscape land;
    land.Resize(points, points, 1.0f, 0.0f);
    for (uint32_t z = 0; z < points; ++z) {
        for (uint32_t x = 0; x < points; ++x) {
            const uint32_t i = x + z * points;
            land.heights[i] = std::sin(0.05f * static_cast<float>(x)) * std::cos(0.07f * static_cast<float>(z)) * 4.0f;
            // Each point gets weight in one layer only. Both benchmarked sides leave 1 when
            // divided by 4, so the pattern shifts by one layer a row: at 513 points, x = 0 uses
            // layer 0 in row 0 and layer 1 in row 1.
            land.layers[i % 4][i] = 0.7f;
        }
    }
    return land;
}

// The yardstick: the same count of 100-byte records written in one pass.
double PlainVertexSeconds(uint32_t points) {
    // The clock starts before the vector exists, so allocating and clearing it count, just as
    // BuildMesh is charged for making the mesh it returns.
    const auto start = std::chrono::steady_clock::now();
    std::vector<Vertex> out(size_t{points} * points);
    for (uint32_t z = 0; z < points; ++z) {
        for (uint32_t x = 0; x < points; ++x) {
            Vertex& v = out[x + z * points];
            v.position[0] = static_cast<float>(x);
            v.position[2] = static_cast<float>(z);
            v.normal[1] = 1.0f;
        }
    }
    // Nothing reads the vector, so without this the compiler could drop the writes being timed.
    benchmark::DoNotOptimize(out.data());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times BuildMesh and the plain loop one after the other in each iteration, so both meet the same
// machine conditions. The landscape is built once, outside both timings. The library's own time
// column covers the two halves together; the counters separate them.
void BM_BuildMesh(benchmark::State& state) {
    const uint32_t points = static_cast<uint32_t>(state.range(0));
    const Landscape land = Hills(points);
    double measured = 0, plain = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        LandscapeMesh mesh = land.BuildMesh();
        benchmark::DoNotOptimize(mesh.vertices.data());
        measured += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        plain += PlainVertexSeconds(points);
    }
    const double vertices = double(points) * points * double(state.iterations());
    state.counters["vertices_per_s"] = vertices / measured;
    state.counters["plain_vertices_per_s"] = vertices / plain;
    // Higher is better: 2 ms plain against 8 ms measured gives 0.25.
    state.counters["ratio"] = plain / measured;
}
// The arguments are points per side, so the runs build 263,169 and 1,050,625 vertices.
BENCHMARK(BM_BuildMesh)->Arg(513)->Arg(1025)->Unit(benchmark::kMillisecond);

// Same scheme as BM_BuildMesh, with one four-byte texel for each landscape point; the
// vertices_per_s counters therefore hold texels here.
void BM_BuildSplatmap(benchmark::State& state) {
    const uint32_t points = static_cast<uint32_t>(state.range(0));
    const Landscape land = Hills(points);
    double measured = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::vector<uint8_t> splat = land.BuildSplatmap();
        benchmark::DoNotOptimize(splat.data());
        measured += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        std::vector<uint8_t> bytes(size_t{points} * points * 4);
        // Walks the output byte by byte: i / 4 is the point and i % 4 the layer, so byte 6 is
        // layer 2 of point 1. A weight of 0.7 becomes 178, as the cast cuts off the fraction.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(land.layers[i % 4][i / 4] * 255.0f);
        benchmark::DoNotOptimize(bytes.data());
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double texels = double(points) * points * double(state.iterations());
    state.counters["vertices_per_s"] = texels / measured;
    state.counters["plain_vertices_per_s"] = texels / plain;
    state.counters["ratio"] = plain / measured;
}
BENCHMARK(BM_BuildSplatmap)->Arg(513)->Arg(1025)->Unit(benchmark::kMillisecond);

// A 1080p read-back in which a band of the screen shows 40 distinct missing pages, the rest none.
void BM_DecodeFeedback1080p(benchmark::State& state) {
    std::vector<uint32_t> texels(1920u * 1080u, 0u);
    // Marks the first 691,200 texels through a non-zero top byte. The low bits hold a number from
    // 0 to 39 that changes every 97 texels and starts again at texel 3,880, so the decoder meets
    // long runs and many repeats.
    for (size_t i = 0; i < texels.size() / 3; ++i) texels[i] = 0xFF000000u | static_cast<uint32_t>((i / 97) % 40);
    double measured = 0, plain = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        auto requests = DecodeRVTFeedback(texels.data(), texels.size());
        benchmark::DoNotOptimize(requests.data());
        measured += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        start = std::chrono::steady_clock::now();
        uint32_t marked = 0;
        // The least a decoder must do: read each texel and test its top byte, without gathering
        // distinct pages.
        for (uint32_t t : texels) marked += (t >> 24) != 0;
        benchmark::DoNotOptimize(marked);
        plain += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["ratio"] = plain / measured;
}
BENCHMARK(BM_DecodeFeedback1080p)->Unit(benchmark::kMillisecond);

} // namespace
