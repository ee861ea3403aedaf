// The path tracer's console commands: r.pt and its integrator, sampling, denoiser and camera
// settings, and the point, spot, area and mesh-light lists. Every command that changes what
// the traced image shows restarts the accumulation (the denoiser's three excepted).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rhi/PathTracerSettings.h"

namespace nyra::rhi {

class Renderer;
class RendererCommandHost;

// Registered with the post-processing commands, again after every rebuild.
void RegisterPathTracerCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The material overrides, test-texture switches and fog medium; RegisterPathTracerCommands
// registers them too.
void RegisterPathTracerMaterialCommands(Renderer& renderer, const std::shared_ptr<RendererCommandHost>& host);

// The nine words of an area light (centre, normal, half width, half height, intensity) into
// a record: a zero normal faces down, half sizes are at least 0.001, the intensity at least 0,
// the colour white. False (nothing written) when fewer than nine words or one is unreadable.
bool ParseAreaLightArgs(const std::vector<std::string>& args, PTAreaLight& out);

// An unsigned 32-bit number as strtoul reads it: base 10, a leading minus negates modulo 2^32
// ("-1" is 4294967295). Empty when no digit is read or the magnitude does not fit 32 bits.
std::optional<uint32_t> ReadUnsigned32(const std::string& word);

} // namespace nyra::rhi
