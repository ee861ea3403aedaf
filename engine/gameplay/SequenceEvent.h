// Published at once on the event bus (EventBus::Publish) for every named event that a
// sequence played by the engine's sequence runtime fires. Subscribers run inside the
// runtime's Update, on the main thread; a Play or Stop they ask for waits until it returns.
#pragma once

namespace nyra::gameplay {

struct SequenceEvent {
    char name[64] = {}; // NUL-terminated; longer names are cut to 63 characters
    float time = 0.0f;  // the event key's time, in seconds
};

} // namespace nyra::gameplay
