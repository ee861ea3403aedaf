// The six gameplay systems as the world sees them: names, phases and orders.
#include <gtest/gtest.h>

#include "gameplay/DoorSystem.h"
#include "gameplay/InteractionSystem.h"
#include "gameplay/KnockbackSystem.h"
#include "gameplay/PickupVisualSystem.h"
#include "gameplay/ProjectileSystem.h"
#include "gameplay/StatusEffectSystem.h"

namespace nyra::gameplay {
namespace {

// Pins the registration data that other code can rely on. The six orders are distinct, so no two
// of these systems tie within the Update phase.
TEST(GameplaySystems, NamesPhasesAndOrders) {
    struct Case {
        core::SystemDescriptor system;
        const char* name;
        int32_t order;
    };
    // Interaction, door and pickup visuals hold the adjacent orders 65, 66 and 67; a new system
    // cannot be put between them without renumbering.
    const Case cases[] = {
        {MakeProjectileSystem(), "ProjectileSystem", 55},     {MakeInteractionSystem(), "InteractionSystem", 65},
        {MakeDoorSystem(), "DoorSystem", 66},                 {MakePickupVisualSystem(), "PickupVisualSystem", 67},
        {MakeStatusEffectSystem(), "StatusEffectSystem", 70}, {MakeKnockbackSystem(), "KnockbackSystem", 71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.system.name, c.name);
        EXPECT_EQ(c.system.phase, core::SystemPhase::Update);
        EXPECT_EQ(c.system.order, c.order);
        // Only checks that a callable is set; it is not run here, since that would need a world.
        EXPECT_TRUE(static_cast<bool>(c.system.tick));
    }
}

} // namespace
} // namespace nyra::gameplay
