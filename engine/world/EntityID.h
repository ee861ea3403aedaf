// The handle every subsystem uses to name an entity of the World.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace nyra {

// An entity handle: the slot `index` in the World and the slot's `generation` when the entity
// was created. As one 64-bit value the low 32 bits are the index and the high 32 bits the
// generation. A live slot always has a generation of at least 1, so an id with generation 0
// (the null id, value 0, among them) never names an entity; code holding an optional entity
// reference (a parent link, a "moved" result) treats a zero generation as "none".
struct EntityID {
    uint32_t index = 0;
    uint32_t generation = 0;

    constexpr uint64_t Value() const { return static_cast<uint64_t>(index) | (static_cast<uint64_t>(generation) << 32); }
    static constexpr EntityID FromValue(uint64_t value) {
        return EntityID{static_cast<uint32_t>(value), static_cast<uint32_t>(value >> 32)};
    }
    // False for the null id and every id with generation 0. Says nothing about liveness:
    // ask World::IsAlive for that.
    constexpr bool IsValid() const { return generation != 0; }

    friend constexpr bool operator==(EntityID a, EntityID b) = default;
};

static_assert(sizeof(EntityID) == 8 && alignof(EntityID) == 4);

inline constexpr EntityID kNullEntity{};

} // namespace nyra

template <>
struct std::hash<nyra::EntityID> {
    size_t operator()(nyra::EntityID id) const noexcept { return std::hash<uint64_t>{}(id.Value()); }
};
