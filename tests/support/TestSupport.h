// Test helpers shared by every area's tests.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Defined in an AddressSanitizer build, where a test's child processes need other options and
// a crash is an illegal instruction (the sanitizer keeps SIGSEGV).
#if defined(__SANITIZE_ADDRESS__)
#define NYRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NYRA_TEST_ASAN 1
#endif
#endif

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

// Creates a FIFO (named pipe) at `path`; fails the test when it cannot.
void MakeFifo(const std::string& path);
// Creates a sparse file of `size` bytes whose first bytes are `head`; nothing else is written.
void WriteSparseFile(const std::string& path, const std::string& head, uint64_t size);

// Runs `work` on a thread and waits up to `seconds` for it. True when it finished in time. When
// it did not (an open blocked on a FIFO), `unblock` is run so that the thread can end, and the
// thread is joined before returning false.
bool FinishesWithin(double seconds, const std::function<void()>& work, const std::function<void()>& unblock);
// Opens the FIFO for writing without blocking and closes it: a reader blocked in open() wakes.
void UnblockFifoReader(const std::string& path);

// The peak resident memory of this process so far, in bytes.
uint64_t PeakResidentBytes();

// "--port=N" for a UDP port that was free a moment ago: engine runs with --server or --listen
// bind their port, and runs beside each other must not share the default one.
std::string FreeUdpPortOption();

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
    // Index of the first captured line containing `text`, or -1.
    int IndexOf(const std::string& text) const;
    void Clear();

private:
    static void OnLine(uint8_t level, const char* category, const std::string& message, void* user);
    uint64_t m_Tag;
    mutable std::mutex m_Mutex;
    std::vector<CapturedLine> m_Lines;
};

} // namespace nyra::test
