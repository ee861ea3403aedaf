// The engine's audio graph: nodes that write mono blocks, one of them the output. The engine
// creates it empty and hands it to game modules; the audio engine pulls one 512-frame block
// from the output node per frame while the graph is attached and enabled, and keeps the block
// (it is not mixed into the output). Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace nyra::audio {

class AudioGraphNode {
public:
    virtual ~AudioGraphNode() = default;
    // Writes `frames` mono samples to `out`.
    virtual void Process(float* out, uint32_t frames, float sampleRate) = 0;
};

class AudioGraph {
public:
    static constexpr uint32_t kNoNode = 0xFFFFFFFFu;

    // Multiplies each level meter by e^(-6 dt) and sets those below 0.0001 to 0; nothing for
    // dt of 0 or below. The main loop calls it once per frame.
    void DecayMeters(float dt);

    std::vector<std::unique_ptr<AudioGraphNode>> nodes;
    uint32_t outputNode = kNoNode;  // index into nodes
    bool enabled = true;
    // Four levels that nodes may raise; they fall back toward 0 between frames.
    std::array<float, 4> levelMeters{};
};

} // namespace nyra::audio
