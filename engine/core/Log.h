// Categorised logging: every subsystem reports through one of the LogCategory objects below.
//
//   LogAsset.Warn("Pak '{}' is truncated", path);
//   LogRHI.Log(LogLevel::Error, "vkCreateDevice failed: {}", result);
//
// A line is "[Category] message", written by the engine logger "NyraEngine" to a coloured
// console sink and to the rotating file Logs/Engine.log. Before InitLogging (and after
// ShutdownLogging) every call is dropped without formatting. Any thread may log.
//
// Every message is one line: control characters in it (newline, ESC, C1 controls ...) are
// written escaped ("\n", "\x1b", "\u009b"), so text from files and peers cannot forge lines
// or drive a terminal. A message longer than kMaxLogMessageBytes is cut there (not inside a
// UTF-8 character) and ends in " [... N bytes cut]". Callbacks, listeners and sinks all see the
// escaped, bounded text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace nyra {

enum class LogLevel : uint8_t { Trace = 0, Debug = 1, Info = 2, Warn = 3, Error = 4, Critical = 5 };

// Sees every finished line ("[Category] message") before the logger does, outside the log mutex.
using LogCallback = void (*)(uint8_t level, const std::string& line);
extern LogCallback g_LogCallback;

// A listener sees the level, the category and the bare message of every line, under the log
// mutex; it must not log itself. `tag` is free for the owner (tests use it to find their entry).
struct LogListener {
    uint64_t tag = 0;
    void (*callback)(uint8_t level, const char* category, const std::string& message, void* user) = nullptr;
    void* user = nullptr;
};

// The process-wide listener list, created on first use. Mutate it only through the two helpers.
std::vector<LogListener>& GetLogListeners();
void AddLogListener(const LogListener& listener);
void RemoveLogListener(uint64_t tag);
void NotifyLogListeners(uint8_t level, const char* category, const std::string& message);

// Creates the log directory and the engine logger (console + rotating "Engine.log").
// When the folder or the file cannot be opened the logger writes to the console only and
// says so once; it never fails start-up. Always returns true.
bool InitLogging(const std::string& logDirectory);
// Flushes and releases the engine logger; later calls are dropped again.
void ShutdownLogging();
void FlushLog();
bool IsLoggingActive();

// The text with control characters escaped as a log line writes them; other text unchanged.
std::string EscapeControlCharacters(std::string text);

// The longest message a log line carries, in bytes after escaping (the cut mark follows it).
inline constexpr size_t kMaxLogMessageBytes = 16384;
// The message as a log line carries it: escaped and bounded.
std::string BoundLogMessage(std::string message);

namespace detail {
// Formats nothing: takes the finished message and runs the callback, listeners and sinks.
void WriteLog(uint8_t level, const char* category, std::string message);
}

class LogCategory {
public:
    explicit constexpr LogCategory(const char* name) : m_Name(name) {}

    const char* Name() const { return m_Name; }

    template <typename... Args>
    void Log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!IsLoggingActive()) return;
        detail::WriteLog(static_cast<uint8_t>(level), m_Name, fmt::format(format, std::forward<Args>(args)...));
    }
    // A raw level above Critical reaches the callback and listeners but no sink.
    template <typename... Args>
    void Log(uint8_t level, fmt::format_string<Args...> format, Args&&... args) const {
        if (!IsLoggingActive()) return;
        detail::WriteLog(level, m_Name, fmt::format(format, std::forward<Args>(args)...));
    }
    template <typename... Args>
    void Info(fmt::format_string<Args...> format, Args&&... args) const {
        Log(LogLevel::Info, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Warn(fmt::format_string<Args...> format, Args&&... args) const {
        Log(LogLevel::Warn, format, std::forward<Args>(args)...);
    }
    template <typename... Args>
    void Error(fmt::format_string<Args...> format, Args&&... args) const {
        Log(LogLevel::Error, format, std::forward<Args>(args)...);
    }

private:
    const char* m_Name;
};

inline constexpr LogCategory LogApp{"App"};
inline constexpr LogCategory LogCore{"Core"};
inline constexpr LogCategory LogConfig{"Config"};
inline constexpr LogCategory LogRendering{"Rendering"};
inline constexpr LogCategory LogRHI{"RHI"};
inline constexpr LogCategory LogAudio{"Audio"};
inline constexpr LogCategory LogPhysics{"Physics"};
inline constexpr LogCategory LogNetwork{"Network"};
inline constexpr LogCategory LogEditor{"Editor"};
inline constexpr LogCategory LogScripting{"Scripting"};
inline constexpr LogCategory LogJobs{"Jobs"};
inline constexpr LogCategory LogECS{"ECS"};
inline constexpr LogCategory LogGameplay{"Gameplay"};
inline constexpr LogCategory LogAsset{"Asset"};
inline constexpr LogCategory LogAnimation{"Animation"};
inline constexpr LogCategory LogAI{"AI"};
inline constexpr LogCategory LogPAL{"PAL"};

} // namespace nyra
