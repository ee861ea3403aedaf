// Which bodies may touch: the object-layer pair table, applied by the broad phase as pairs are
// found, so that a forbidden pair never reaches the narrow phase or the solver.
#pragma once

#include <array>
#include <cstdint>

#include <BulletCollision/BroadphaseCollision/btOverlappingPairCache.h>

class btDiscreteDynamicsWorld;

namespace nyra::physics {

// The masks every world starts with: all pairs of layers 0-7 collide except 4 with 4.
inline constexpr std::array<uint8_t, 8> kDefaultLayerMasks{0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF, 0xFF, 0xFF};

// Each body's collision object carries its layer in user index 2.
class LayerFilter final : public btOverlapFilterCallback {
public:
    bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override;

    bool LayersCollide(int a, int b) const {
        if (a < 0 || b < 0 || a >= 8 || b >= 8) return true;
        return (m_Masks[static_cast<size_t>(a)] >> b) & 1u;
    }
    const std::array<uint8_t, 8>& Masks() const { return m_Masks; }
    void SetMasks(const std::array<uint8_t, 8>& masks) { m_Masks = masks; }

    // After the masks change: drops every current pair the table now forbids (with its
    // contacts) and adds the overlapping pairs it now allows, waking their bodies.
    void RefreshPairs(btDiscreteDynamicsWorld& world) const;

private:
    std::array<uint8_t, 8> m_Masks = kDefaultLayerMasks;
};

} // namespace nyra::physics
