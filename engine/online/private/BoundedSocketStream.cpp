/*
 * Reads and writes one connected socket under a fixed deadline per direction and a cap on the
 * bytes received. Reads first hand out the prefix given at construction, then go to the socket;
 * every socket read or write first passes through WaitFor, which polls until the socket is ready
 * or the deadline has passed. A passed deadline or an exceeded cap is recorded in m_Stop, which
 * tells these two endings apart from an ordinary socket error.
 */
#include "online/BoundedSocketStream.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace nyra::online {
namespace {

using Clock = BoundedSocketStream::Clock;

// Rounded up, so a wait never ends just before the deadline and spins.
int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    // The cap keeps the value within poll's int; a longer wait is simply continued by the loop in
    // WaitFor.
    return static_cast<int>(std::min<long long>(left, 60'000));
}

void AddressText(const sockaddr_storage& address, socklen_t length, std::string& ip, int& port) {
    char host[NI_MAXHOST] = {};
    char service[NI_MAXSERV] = {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) == 0) {
        ip = host;
        port = std::atoi(service);
    }
}

} // namespace

BoundedSocketStream::BoundedSocketStream(int socket, Clock::time_point readDeadline, Clock::time_point writeDeadline,
                                         uint64_t maxReadBytes, std::string prefix)
    : m_Socket(socket),
      m_ReadDeadline(readDeadline),
      m_WriteDeadline(writeDeadline),
      m_MaxReadBytes(maxReadBytes),
      m_Prefix(std::move(prefix)) {}

bool BoundedSocketStream::WaitFor(short events, Clock::time_point deadline) const {
    // One deadline for every wait: a peer that sends a byte now and then gains no time, and
    // once it has passed nothing more is read or written, however much the peer keeps waiting
    // (a reader slower than the peer always finds bytes ready).
    for (;;) {
        if (Clock::now() >= deadline) {
            m_Stop = Stop::TimedOut;
            return false;
        }
        pollfd p{m_Socket, events, 0};
        const int ready = ::poll(&p, 1, RemainingMs(deadline));
        // Error and hang-up conditions also count as ready; the recv or send that follows reports
        // them.
        if (ready > 0) return true;
        if (ready < 0 && errno == EINTR) continue;
        // Goes round again so that the deadline check above, not poll's timeout, decides and
        // records TimedOut.
        if (ready == 0) continue;
        return false;
    }
}

bool BoundedSocketStream::is_readable() const {
    return m_PrefixAt < m_Prefix.size() || WaitFor(POLLIN, m_ReadDeadline);
}

bool BoundedSocketStream::is_writable() const { return WaitFor(POLLOUT, m_WriteDeadline); }

ssize_t BoundedSocketStream::read(char* ptr, size_t size) {
    if (m_PrefixAt < m_Prefix.size()) {
        // Prefix bytes need no wait and do not count towards m_MaxReadBytes.
        const size_t n = std::min(size, m_Prefix.size() - m_PrefixAt);
        std::memcpy(ptr, m_Prefix.data() + m_PrefixAt, n);
        m_PrefixAt += n;
        return static_cast<ssize_t>(n);
    }
    // Must come before the sum below: once one byte over, that sum gives 0, and a zero-length recv
    // would look like the peer's close.
    if (m_Stop == Stop::TooLarge) return -1;
    if (!WaitFor(POLLIN, m_ReadDeadline)) return -1;
    // One byte past the budget is enough to know it is spent.
    const size_t allowed = static_cast<size_t>(std::min<uint64_t>(size, m_MaxReadBytes - m_BytesRead + 1));
    ssize_t n;
    do {
        // With a budget of 100 and 100 bytes read, this asks for 1 byte; if it arrives, the count
        // of 101 ends the stream as TooLarge.
        n = ::recv(m_Socket, ptr, allowed, 0);
    } while (n < 0 && errno == EINTR);
    if (n <= 0) return n;
    m_BytesRead += static_cast<uint64_t>(n);
    if (m_BytesRead > m_MaxReadBytes) {
        m_Stop = Stop::TooLarge;
        return -1;
    }
    return n;
}

ssize_t BoundedSocketStream::write(const char* ptr, size_t size) {
    if (!WaitFor(POLLOUT, m_WriteDeadline)) return -1;
    ssize_t n;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE.
        // Fewer bytes than asked may be sent, so callers must use the returned count.
        n = ::send(m_Socket, ptr, size, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n;
}

void BoundedSocketStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // On failure ip and port keep the caller's values.
    if (::getpeername(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressText(address, length, ip, port);
}

void BoundedSocketStream::get_local_ip_and_port(std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(m_Socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) AddressText(address, length, ip, port);
}

// Hands over the prefix bytes not yet read and empties the prefix, so later reads go straight to
// the socket.
std::string BoundedSocketStream::TakeUnread() {
    std::string rest = m_Prefix.substr(m_PrefixAt);
    m_Prefix.clear();
    m_PrefixAt = 0;
    return rest;
}

} // namespace nyra::online
