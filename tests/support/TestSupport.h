// Test helpers shared by every area's tests.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace nyra::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& Path() const { return m_Path; }
    std::string operator/(const std::string& name) const { return m_Path + "/" + name; }

private:
    std::string m_Path;
};

// Writes a file, creating its folders; fails the test when it cannot.
void WriteTextFile(const std::string& path, const std::string& contents);

struct CapturedLine {
    uint8_t level;
    std::string category;
    std::string message;
    std::string Line() const { return "[" + category + "] " + message; }
};

// Records every log line while it lives. Starts the engine logger (into a temporary
// folder) when no logger exists yet, since lines are dropped before there is one.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<CapturedLine> Lines() const;
    // True when some captured "[Category] message" line contains `text`.
    bool Contains(const std::string& text) const;
    size_t Count(const std::string& text) const;
    void Clear();

private:
    static void OnLine(uint8_t level, const char* category, const std::string& message, void* user);
    uint64_t m_Tag;
    mutable std::mutex m_Mutex;
    std::vector<CapturedLine> m_Lines;
};

} // namespace nyra::test
