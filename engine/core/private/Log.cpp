#include "core/Log.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

namespace nyra {

LogCallback g_LogCallback = nullptr;

namespace {

constexpr size_t kLogFileBytes = 5u * 1024u * 1024u;
constexpr size_t kLogFilesKept = 3;

std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

// NOTE: written only at start-up and shutdown while no other thread logs; the atomic flag
// lets every log call skip formatting cheaply when there is no logger.
std::shared_ptr<spdlog::logger> g_Logger;
std::atomic<bool> g_LoggerActive{false};

} // namespace

std::vector<LogListener>& GetLogListeners() {
    static std::vector<LogListener> listeners;
    return listeners;
}

void AddLogListener(const LogListener& listener) {
    std::lock_guard lock(LogMutex());
    GetLogListeners().push_back(listener);
}

void RemoveLogListener(uint64_t tag) {
    std::lock_guard lock(LogMutex());
    auto& listeners = GetLogListeners();
    listeners.erase(std::remove_if(listeners.begin(), listeners.end(),
                                   [tag](const LogListener& l) { return l.tag == tag; }),
                    listeners.end());
}

void NotifyLogListeners(uint8_t level, const char* category, const std::string& message) {
    std::lock_guard lock(LogMutex());
    for (const LogListener& listener : GetLogListeners()) {
        if (listener.callback) listener.callback(level, category, message, listener.user);
    }
}

bool IsLoggingActive() { return g_LoggerActive.load(std::memory_order_acquire); }

namespace {

bool NeedsEscape(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
            static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string EscapeControlCharacters(std::string text) {
    if (!NeedsEscape(text)) return text;
    std::string out;
    out.reserve(text.size() + 16);
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
            // A C1 control (U+0080..U+009F): some terminals take U+009B as the escape sequence
            // introducer.
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[++i]));
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

namespace {

// Cuts `text` to at most `limit` bytes, not inside a UTF-8 sequence; the bytes cut.
size_t CutAt(std::string& text, size_t limit) {
    if (text.size() <= limit) return 0;
    size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    const size_t dropped = text.size() - cut;
    text.resize(cut);
    return dropped;
}

} // namespace

std::string BoundLogMessage(std::string message) {
    // NOTE: cut before escaping (which can make the text four times longer) so that a huge
    // message is not first copied whole, and again after it so that the bound holds.
    size_t dropped = CutAt(message, kMaxLogMessageBytes);
    message = EscapeControlCharacters(std::move(message));
    dropped += CutAt(message, kMaxLogMessageBytes);
    if (dropped > 0) message += fmt::format(" [... {} bytes cut]", dropped);
    return message;
}

namespace detail {

void WriteLog(uint8_t level, const char* category, std::string message) {
    std::shared_ptr<spdlog::logger> logger = g_Logger;
    if (!logger) return;
    // Values come from files, peers and players: a newline in a project's name must not forge
    // a whole log line, and an ESC byte must not drive the terminal. Every line is one line,
    // and a bounded one: a script's 50 MB error message must not become a 50 MB line.
    message = BoundLogMessage(std::move(message));
    const std::string line = fmt::format("[{}] {}", category, message);
    if (g_LogCallback) g_LogCallback(level, line);
    NotifyLogListeners(level, category, message);
    if (level <= static_cast<uint8_t>(LogLevel::Error)) {
        logger->log(spdlog::source_loc{}, static_cast<spdlog::level::level_enum>(level), line);
    } else if (level == static_cast<uint8_t>(LogLevel::Critical)) {
        logger->log(spdlog::source_loc{}, spdlog::level::critical, line);
        logger->flush();
    }
}

} // namespace detail

bool InitLogging(const std::string& logDirectory) {
    std::error_code ec;
    std::filesystem::create_directories(logDirectory, ec);
    const std::string filePath = logDirectory + "/Engine.log";

    auto console = std::make_shared<spdlog::sinks::stdout_color_sink_mt>(spdlog::color_mode::automatic);
    console->set_pattern("[%H:%M:%S.%e] [%^%l%$] %v");
    std::vector<spdlog::sink_ptr> sinks{console};

    // The file sink throws when its file cannot be opened; the engine then goes on with the
    // console alone rather than failing start-up.
    std::string fileError;
    try {
        auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(filePath, kLogFileBytes, kLogFilesKept, false);
        file->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%l] %v");
        sinks.push_back(file);
    } catch (const std::exception& e) {
        fileError = e.what();
    }

    auto logger = std::make_shared<spdlog::logger>("NyraEngine", sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::trace);
    spdlog::set_default_logger(logger);
    g_Logger = logger;
    g_LoggerActive.store(true, std::memory_order_release);

    if (!fileError.empty()) {
        LogCore.Warn("Cannot open log file '{}' ({}); logging to the console only", filePath, fileError);
    }
    return true;
}

void FlushLog() {
    if (auto logger = g_Logger) logger->flush();
}

void ShutdownLogging() {
    if (!g_Logger) return;
    g_Logger->flush();
    g_LoggerActive.store(false, std::memory_order_release);
    g_Logger.reset();
    spdlog::shutdown();
}

} // namespace nyra
