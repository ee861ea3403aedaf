/*
 * Sets up throwaway folders, files and FIFOs, bounds work that may block, and records the engine's
 * log for tests to search. A log listener feeds lines into a capture's list, and a mutex guards
 * that list so one thread can log while another reads. The file helpers use fatal gtest
 * assertions, which return from the helper only, so the calling test goes on after a failure.
 * UnblockFifoReader suits FinishesWithin as the unblock step for work stuck opening a FIFO.
 */
#include "TestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/Log.h"

namespace nyra::test {

namespace fs = std::filesystem;

TempDir::TempDir() {
    // The random part separates processes, and the counter separates folders made within one
    // process.
    static std::atomic<uint64_t> counter{0};
    std::random_device rd;
    const fs::path base = fs::temp_directory_path() /
                          ("nyra-test-" + std::to_string(rd()) + "-" + std::to_string(counter++));
    fs::create_directories(base);
    m_Path = base.string();
}

TempDir::~TempDir() {
    // The error_code overload reports failure without throwing, since an exception leaving a
    // destructor would end the process.
    std::error_code ec;
    fs::remove_all(m_Path, ec);
}

void WriteTextFile(const std::string& path, const std::string& contents) {
    const fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << contents;
}

void MakeFifo(const std::string& path) {
    const fs::path p(path);
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << "cannot make a FIFO at " << path;
}

void WriteSparseFile(const std::string& path, const std::string& head, uint64_t size) {
    WriteTextFile(path, head);
    // Growing the file leaves a hole that reads as zeros. A size below the head's length would cut
    // the head.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << "cannot size " << path;
}

bool FinishesWithin(double seconds, const std::function<void()>& work, const std::function<void()>& unblock) {
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    std::thread worker([&] {
        work();
        done.set_value();
    });
    const bool inTime = finished.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
    // A single unblock could come before the worker reaches its blocking call, hence the repeat
    // every 50 ms. The result stays false even though the worker then ends.
    if (!inTime) {
        // Keep unblocking until the worker gets past its blocking call.
        while (finished.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) unblock();
    }
    worker.join();
    return inTime;
}

void UnblockFifoReader(const std::string& path) {
    // With no reader waiting, a non-blocking open for writing fails at once, so an early call does
    // nothing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
}

uint64_t PeakResidentBytes() {
    struct rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in kibibytes.
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024u;
}

LogCapture::LogCapture() {
    static std::atomic<uint64_t> nextTag{0x7e57000000000000ull};
    // The folder is static because the logger goes on using it after this capture is gone.
    if (!IsLoggingActive()) {
        static TempDir logDir;
        InitLogging(logDir.Path());
    }
    m_Tag = nextTag++;
    // Registered last, because OnLine may run from here on and needs the members ready.
    AddLogListener(LogListener{m_Tag, &LogCapture::OnLine, this});
}

LogCapture::~LogCapture() { RemoveLogListener(m_Tag); }

void LogCapture::OnLine(uint8_t level, const char* category, const std::string& message, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard lock(self->m_Mutex);
    self->m_Lines.push_back(CapturedLine{level, category, message});
}

std::vector<CapturedLine> LogCapture::Lines() const {
    std::lock_guard lock(m_Mutex);
    return m_Lines;
}

bool LogCapture::Contains(const std::string& text) const { return Count(text) > 0; }

int LogCapture::IndexOf(const std::string& text) const {
    const std::vector<CapturedLine> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].Line().find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

size_t LogCapture::Count(const std::string& text) const {
    std::lock_guard lock(m_Mutex);
    size_t n = 0;
    for (const CapturedLine& l : m_Lines) {
        // Counts matching lines, not occurrences within a line.
        if (l.Line().find(text) != std::string::npos) ++n;
    }
    return n;
}

void LogCapture::Clear() {
    std::lock_guard lock(m_Mutex);
    m_Lines.clear();
}

std::string FreeUdpPortOption() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    // Binding to port 0 lets the system pick a free port, which getsockname reads back. On failure
    // the option is "--port=0".
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) ::close(fd);
    return "--port=" + std::to_string(port);
}

} // namespace nyra::test
