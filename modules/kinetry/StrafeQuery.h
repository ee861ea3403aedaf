// Strafing and backing up with clips that walk only the way they face (or, played backwards,
// only away from it). While the facing is held (the strafe button, or a leg of the route with a
// facing of its own) no clip faces one way and walks another, and a search for one settles on
// turning clips that drift under the feet. So the search is asked instead for a straight clip
// facing as near the held facing as the rig's turn correction can bridge: the query's points are
// bent by the turn the rig will add, and its facings are turned back by what the turn limit
// leaves short of the held facing. The rig then turns that clip's travel onto the asked one, the
// hips toward the travel and the chest the clip's way.
//
//   if (held) query.Update(travelYaw, heldFacing, rig.turnLimit, hasBackwardClips); else query.active = false;
//   point = RotateYaw(query.bend, point); facing = query.Facing(facing);
//
// Plain data; any thread.
#pragma once

namespace nyra::kinetry {

// How far past side-on (rad) the held facing must turn before strafing flips between walking
// forwards and walking backwards, so that a side-on strafe does not flip every step.
inline constexpr float kStrafeFlipMargin = 0.35f;

struct StrafeQuery {
    bool active = false;    // the facing was held at the last update
    bool backward = false;  // walking backwards (the clip's travel is opposite its facing)
    float bend = 0.0f;      // rad the query's points are turned by: the turn the rig will add
    float shortfall = 0.0f; // rad of the held facing beyond the turn limit, 0 within it

    // The query for walking at `travelYaw` while facing `heldFacing`: forwards unless the held
    // facing is behind the travel and `backwardClips` exist. A first update after the facing
    // was let go chooses afresh; later ones keep the choice within kStrafeFlipMargin of side-on.
    void Update(float travelYaw, float heldFacing, float turnLimit, bool backwardClips);
    // A facing of the query (yaw) as the clip asked for must have it.
    float Facing(float facing) const { return facing - shortfall; }
};

} // namespace nyra::kinetry
