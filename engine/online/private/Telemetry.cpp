#include "online/Telemetry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "core/Files.h"
#include "core/Log.h"

namespace nyra::online {

namespace detail {
long long g_TelemetryShortWriteBytes = -1;
}

namespace {

struct TelemetryEvent {
    std::string name;
    std::string category;
    int64_t timestamp = 0; // 100-ns ticks since 1970-01-01 UTC
    nlohmann::json properties;
};

int64_t NowTicks() {
    using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
    return std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string DumpJson(const nlohmann::json& value) {
    // NOTE: text that is not UTF-8 is written with U+FFFD; the default handler would throw.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One line per event with its members in key order: category, name, properties, timestamp.
void AppendEventLine(std::string& out, const TelemetryEvent& event) {
    out += "{\"category\":";
    out += DumpJson(event.category);
    out += ",\"name\":";
    out += DumpJson(event.name);
    out += ",\"properties\":";
    out += DumpJson(event.properties);
    out += ",\"timestamp\":";
    out += std::to_string(event.timestamp / 10'000'000);
    out += "}\n";
}

// Writes the whole buffer; false on an error or a short write. The test seam stops part-way.
bool WriteAll(int fd, const std::string& buffer) {
    size_t limit = buffer.size();
    bool failAtLimit = false;
    if (detail::g_TelemetryShortWriteBytes >= 0) {
        limit = std::min(limit, static_cast<size_t>(detail::g_TelemetryShortWriteBytes));
        failAtLimit = true;
        detail::g_TelemetryShortWriteBytes = -1;
    }
    size_t done = 0;
    while (done < limit) {
        const ssize_t n = ::write(fd, buffer.data() + done, limit - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return !failAtLimit;
}

} // namespace

struct Telemetry::State {
    mutable std::mutex mutex;
    std::deque<TelemetryEvent> queue;
    bool enabled = true;
    std::unordered_map<std::string, float> sampleRates;
    std::unordered_map<std::string, uint64_t> sampling;

    // Puts a batch that could not be written back behind what was recorded meanwhile.
    void PutBack(std::deque<TelemetryEvent>& batch) {
        std::lock_guard<std::mutex> lock(mutex);
        for (TelemetryEvent& event : batch) queue.push_back(std::move(event));
        while (queue.size() > kMaxQueuedEvents) queue.pop_front();
    }
};

Telemetry& Telemetry::Get() {
    // Off until the stored consent is applied: nothing is recorded before the user agreed.
    static Telemetry telemetry(false);
    return telemetry;
}

Telemetry::Telemetry(bool enabled) : m_State(std::make_unique<State>()) { m_State->enabled = enabled; }

Telemetry::~Telemetry() = default;

bool Telemetry::Record(std::string_view name, std::string_view category, nlohmann::json properties) {
    std::string categoryText(category);
    const int64_t timestamp = NowTicks();
    std::lock_guard<std::mutex> lock(m_State->mutex);
    if (!m_State->enabled) return false;
    if (!m_State->sampleRates.empty()) {
        if (auto rate = m_State->sampleRates.find(categoryText); rate != m_State->sampleRates.end()) {
            const float r = rate->second;
            if (r <= 0.0f) return false;
            if (r < 1.0f) {
                // A linear congruential generator per category, so one category's sampling
                // never depends on another's events.
                uint64_t& s = m_State->sampling[categoryText];
                s = s * 1664525u + 1013904223u;
                const auto u = static_cast<uint32_t>(s);
                if (static_cast<float>(u) * 0x1p-32f >= r) return false;
            }
        }
    }
    m_State->queue.push_back(TelemetryEvent{std::string(name), std::move(categoryText), timestamp, std::move(properties)});
    if (m_State->queue.size() > kMaxQueuedEvents) m_State->queue.pop_front();
    return true;
}

int Telemetry::PendingCount() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return static_cast<int>(m_State->queue.size());
}

void Telemetry::SetEnabled(bool enabled) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->enabled = enabled;
}

bool Telemetry::IsEnabled() const {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    return m_State->enabled;
}

void Telemetry::SetSampleRate(std::string_view category, float rate) {
    std::lock_guard<std::mutex> lock(m_State->mutex);
    m_State->sampleRates[std::string(category)] = rate;
}

bool Telemetry::Flush(std::string_view path) {
    std::deque<TelemetryEvent> batch;
    {
        std::lock_guard<std::mutex> lock(m_State->mutex);
        if (m_State->queue.empty()) return true;
        batch.swap(m_State->queue);
    }
    // Serialised outside the lock, so Record can run during a flush.
    std::string buffer;
    buffer.reserve(batch.size() * 96);
    for (const TelemetryEvent& event : batch) AppendEventLine(buffer, event);

    const std::string file(path);
    if (const size_t slash = file.find_last_of("/\\"); slash != std::string::npos && slash > 0) {
        // A failure shows in the open below.
        (void)core::CreateDirectories(file.substr(0, slash));
    }
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        LogCore.Warn("Telemetry::Flush: cannot open '{}' for append", file);
        m_State->PutBack(batch);
        return false;
    }
    struct stat before {};
    const bool sized = ::fstat(fd, &before) == 0;
    bool written = WriteAll(fd, buffer);
    if (!written && sized) {
        // Cut the lines of this batch off again, so the retry writes each event once.
        (void)::ftruncate(fd, before.st_size);
    }
    if (::close(fd) != 0 && written) {
        written = false;
        if (sized) (void)::truncate(file.c_str(), before.st_size);
    }
    if (!written) {
        LogCore.Warn("Telemetry::Flush: short write on '{}'", file);
        m_State->PutBack(batch);
        return false;
    }
    return true;
}

bool RecordBootEvent(std::string_view version, std::string_view platform) {
    return Telemetry::Get().Record("engine.boot", "engine",
                                   nlohmann::json{{"platform", std::string(platform)}, {"version", std::string(version)}});
}

bool RecordHeartbeatEvent(uint64_t sessionSeconds, uint64_t frameCount) {
    return Telemetry::Get().Record("engine.heartbeat", "engine",
                                   nlohmann::json{{"frameCount", frameCount}, {"sessionSeconds", sessionSeconds}});
}

bool RecordSaveCommitEvent(std::string_view kind, std::string_view name) {
    return Telemetry::Get().Record("save.commit", "engine",
                                   nlohmann::json{{"kind", std::string(kind)}, {"name", std::string(name)}});
}

} // namespace nyra::online
