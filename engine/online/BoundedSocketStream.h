// The HTTP library's stream over one connected socket, bounded so that no peer can hold the
// thread that uses it or fill its memory: every read and write waits only until a deadline (one
// for the whole exchange, not one per read), past which every read and write of the socket
// fails whatever the peer has sent, and the bytes read from the peer stop at a budget.
// Bytes already read from the socket (a request head read ahead) can be handed in and are
// served first. Used by the HTTP clients (online provider, crash uploader) and by the health
// endpoint's workers. One thread at a time; the socket stays owned by the caller.
//
// Includes cpp-httplib: include it from .cpp files only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <httplib.h>

namespace nyra::online {

class BoundedSocketStream final : public httplib::Stream {
public:
    using Clock = std::chrono::steady_clock;
    // Why the stream refused further reads or writes.
    enum class Stop : uint8_t { None, TimedOut, TooLarge };

    // `readDeadline` bounds every wait for bytes, `writeDeadline` every wait to send; at most
    // `maxReadBytes` bytes are taken from the socket (`prefix` not counted).
    BoundedSocketStream(int socket, Clock::time_point readDeadline, Clock::time_point writeDeadline,
                        uint64_t maxReadBytes, std::string prefix = {});

    bool is_readable() const override;
    bool is_writable() const override;
    // -1 once the deadline passed (bytes waiting or not), the budget is spent or the socket
    // failed; 0 at the peer's end. Handed-in bytes are served past the deadline too.
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override { return m_Socket; }

    Stop StopReason() const { return m_Stop; }
    // The handed-in bytes not read yet (a pipelined request behind the one just read).
    std::string TakeUnread();

private:
    // Waits for `events` on the socket until `deadline`; false (and m_Stop set) when it passed.
    bool WaitFor(short events, Clock::time_point deadline) const;

    int m_Socket;
    Clock::time_point m_ReadDeadline;
    Clock::time_point m_WriteDeadline;
    uint64_t m_MaxReadBytes;
    uint64_t m_BytesRead = 0;
    std::string m_Prefix;
    size_t m_PrefixAt = 0;
    mutable Stop m_Stop = Stop::None;
};

} // namespace nyra::online
