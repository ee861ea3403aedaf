// The process-wide recorder of usage events. A subsystem records an event by name and
// category with a JSON object of properties; the recorder keeps at most 1024 events in memory
// (the oldest go first) and, when asked, appends them to a newline-delimited JSON file. There
// is no network transport. The process-wide recorder starts with recording off: only the
// user's stored consent turns it on (online/TelemetryConsent.h), so nothing is queued before
// the user agreed.
//
//   Telemetry::Get().Record("level.loaded", "gameplay", {{"level", name}});
//
// Any thread: every operation takes the recorder's one mutex; Flush holds it only while it
// takes the queue and while it puts a failed batch back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace nyra::online {

class Telemetry {
public:
    static constexpr uint32_t kMaxQueuedEvents = 1024;

    // The process-wide recorder, created on first use, destroyed at process exit (events
    // still queued then are lost).
    static Telemetry& Get();

    // Tests and benchmarks may keep their own recorders, enabled unless asked otherwise.
    explicit Telemetry(bool enabled = true);
    ~Telemetry();
    Telemetry(const Telemetry&) = delete;
    Telemetry& operator=(const Telemetry&) = delete;

    // Queues the event with the wall-clock time. False when it was dropped: recording is off,
    // or the category's sample rate rejected it. A full queue drops its oldest event.
    bool Record(std::string_view name, std::string_view category, nlohmann::json properties);
    int PendingCount() const;

    // Switching off stops new events; those already queued stay and are still written.
    void SetEnabled(bool enabled);
    bool IsEnabled() const;

    // Keeps about `rate` of the category's events, deterministically per category: the first
    // event at 0.5 is kept, 0 drops all, 1 or more keeps all. Categories without a rate are
    // never sampled. The engine sets no rates.
    void SetSampleRate(std::string_view category, float rate);

    // Appends every queued event to the file, one compact key-sorted JSON object per line,
    // creating the file's folder. True when there was nothing to write (nothing is touched
    // then) or everything was written. False when the file cannot be opened or written: one
    // warning, the events stay queued, and the file is cut back to its earlier length, so a
    // later flush writes each event exactly once. Text that is not UTF-8 is written with
    // replacement characters.
    bool Flush(std::string_view path);

private:
    struct State;
    std::unique_ptr<State> m_State;
};

// The engine's standard events, recorded in category "engine"; each returns Record's result.
// "engine.boot" {"platform", "version"}: once at start-up, after the consent was applied.
bool RecordBootEvent(std::string_view version, std::string_view platform);
// "engine.heartbeat" {"frameCount", "sessionSeconds"}: by the main loop once a minute.
bool RecordHeartbeatEvent(uint64_t sessionSeconds, uint64_t frameCount);
// "save.commit" {"kind", "name"}: after a save succeeded.
bool RecordSaveCommitEvent(std::string_view kind, std::string_view name);

namespace detail {
// Test seam: when not negative, the next flush writes only this many bytes of its batch and
// then fails as a short write would (the seam then resets itself to -1).
extern long long g_TelemetryShortWriteBytes;
}

} // namespace nyra::online
