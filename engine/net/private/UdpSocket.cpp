#include "net/private/UdpSocket.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nyra::net::socket {

uint8_t* MapBuffer(size_t bytes) {
    void* area = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return area == MAP_FAILED ? nullptr : static_cast<uint8_t*>(area);
}

void UnmapBuffer(uint8_t* buffer, size_t bytes) {
    if (buffer != nullptr) ::munmap(buffer, bytes);
}

int OpenUdp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0) return kInvalidSocket;
    // The default buffers hold about ninety full datagrams: a burst of one large message's
    // fragments would overflow them and come back only as resends. The system caps the size
    // at its own limit; a refusal keeps the default.
    const int bytes = kSocketBufferBytes;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof(bytes));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof(bytes));
    // A peer's segmented send (as ours are) then costs the receiver one trip through the stack
    // and one entry instead of one per datagram. Without it datagrams come one by one.
    const int one = 1;
    ::setsockopt(fd, SOL_UDP, UDP_GRO, &one, sizeof(one));
    return fd;
}

bool Bind(int fd, uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    return ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
}

bool LocalPort(int fd, uint16_t& port) {
    sockaddr_in address{};
    socklen_t length = sizeof(address);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return false;
    port = ntohs(address.sin_port);
    return true;
}

void Close(int fd) {
    if (fd >= 0) ::close(fd);
}

long SendTo(int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t size, int& osError) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    const ssize_t sent = ::sendto(fd, data, size, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&target), sizeof(target));
    if (sent <= 0) {
        osError = sent < 0 ? errno : 0;
        return -1;
    }
    return static_cast<long>(sent);
}

namespace {

// Cleared for good when the system refuses segmentation offload; sendmmsg does the work then.
std::atomic<bool> g_SegmentOffload{true};

// Datagrams from `first` that one segmented send can carry: equal sizes of `stride` bytes (so
// they lie back to back), the last one possibly shorter, 64 at most and one IP packet's worth.
size_t SegmentRun(size_t stride, const size_t* sizes, size_t first, size_t count) {
    const size_t segment = sizes[first];
    if (segment != stride) return 1;
    const size_t most = std::min<size_t>(64, 65507 / segment);
    size_t n = 1;
    while (first + n < count && n < most && sizes[first + n] == segment) ++n;
    if (first + n < count && n < most && sizes[first + n] < segment) ++n;
    return n;
}

// One send of `n` back-to-back datagrams that the system splits into datagrams of `segment`
// bytes (UDP_SEGMENT): the same datagrams on the wire as n sends, one trip through the stack.
// Returns the datagrams sent: n, 0 on an error (in `osError`), or -1 when unsupported.
long SendSegmented(int fd, const sockaddr_in& target, const uint8_t* data, size_t bytes, size_t segment, size_t n,
                   int& osError) {
    iovec vector{const_cast<uint8_t*>(data), bytes};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    msghdr message{};
    message.msg_name = const_cast<sockaddr_in*>(&target);
    message.msg_namelen = sizeof(target);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(uint16_t));
    const uint16_t size = static_cast<uint16_t>(segment);
    std::memcpy(CMSG_DATA(header), &size, sizeof(size));
    for (;;) {
        const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
        if (sent >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        if (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT || errno == EOPNOTSUPP) return -1;
        osError = errno;
        return 0;
    }
}

} // namespace

size_t SendBatch(int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t stride, const size_t* sizes,
                 size_t count, int& osError) {
    constexpr size_t kPerCall = 64;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = address;
    target.sin_port = htons(port);
    mmsghdr messages[kPerCall];
    iovec vectors[kPerCall];
    size_t done = 0;
    while (done < count) {
        if (g_SegmentOffload.load(std::memory_order_relaxed)) {
            const size_t run = SegmentRun(stride, sizes, done, count);
            if (run > 1) {
                const size_t bytes = (run - 1) * stride + sizes[done + run - 1];
                const long sent = SendSegmented(fd, target, data + done * stride, bytes, stride, run, osError);
                if (sent > 0) {
                    done += static_cast<size_t>(sent);
                    continue;
                }
                if (sent == 0) return done;
                g_SegmentOffload.store(false, std::memory_order_relaxed);
            }
        }
        // Datagrams of mixed sizes go out through one sendmmsg.
        size_t n = 0;
        while (n < kPerCall && done + n < count &&
               (n == 0 || !g_SegmentOffload.load(std::memory_order_relaxed) || SegmentRun(stride, sizes, done + n, count) == 1)) {
            vectors[n].iov_base = const_cast<uint8_t*>(data + (done + n) * stride);
            vectors[n].iov_len = sizes[done + n];
            messages[n] = mmsghdr{};
            messages[n].msg_hdr.msg_name = &target;
            messages[n].msg_hdr.msg_namelen = sizeof(target);
            messages[n].msg_hdr.msg_iov = &vectors[n];
            messages[n].msg_hdr.msg_iovlen = 1;
            ++n;
        }
        const int sent = ::sendmmsg(fd, messages, static_cast<unsigned>(n), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) {
            osError = sent < 0 ? errno : 0;
            return done;
        }
        // A short count means the next datagram failed; the next call reports its error.
        done += static_cast<size_t>(sent);
    }
    return done;
}

size_t ReceiveBatch(int fd, uint8_t* buffers, size_t capacity, size_t count, ReceivedDatagram* out) {
    constexpr size_t kPerCall = 64;
    count = std::min(count, kPerCall);
    sockaddr_in sources[kPerCall];
    iovec vectors[kPerCall];
    mmsghdr messages[kPerCall];
    struct Control {
        alignas(cmsghdr) char bytes[CMSG_SPACE(sizeof(int))];
    };
    Control controls[kPerCall];
    for (size_t i = 0; i < count; ++i) {
        vectors[i].iov_base = buffers + i * capacity;
        vectors[i].iov_len = capacity;
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = &sources[i];
        messages[i].msg_hdr.msg_namelen = sizeof(sources[i]);
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
        messages[i].msg_hdr.msg_control = controls[i].bytes;
        messages[i].msg_hdr.msg_controllen = sizeof(controls[i].bytes);
    }
    // MSG_TRUNC makes each length the datagram's real one when it did not fit.
    const int received = ::recvmmsg(fd, messages, static_cast<unsigned>(count), MSG_TRUNC, nullptr);
    if (received <= 0) return 0;
    for (int i = 0; i < received; ++i) {
        out[i].size = messages[i].msg_len;
        out[i].address = sources[i].sin_addr.s_addr;
        out[i].port = ntohs(sources[i].sin_port);
        out[i].truncated = (messages[i].msg_hdr.msg_flags & MSG_TRUNC) != 0 || out[i].size > capacity;
        out[i].segment = 0;
        for (cmsghdr* c = CMSG_FIRSTHDR(&messages[i].msg_hdr); c != nullptr; c = CMSG_NXTHDR(&messages[i].msg_hdr, c)) {
            if (c->cmsg_level != SOL_UDP || c->cmsg_type != UDP_GRO || c->cmsg_len < CMSG_LEN(sizeof(int))) continue;
            int segment = 0;
            std::memcpy(&segment, CMSG_DATA(c), sizeof(segment));
            // A segment as long as the entry is just one datagram.
            if (segment > 0 && static_cast<size_t>(segment) < out[i].size) out[i].segment = static_cast<size_t>(segment);
        }
    }
    return static_cast<size_t>(received);
}

ReceiveResult Receive(int fd, uint8_t* buffer, size_t capacity, size_t& size, uint32_t& address, uint16_t& port) {
    sockaddr_in source{};
    iovec vector{buffer, capacity};
    msghdr message{};
    message.msg_name = &source;
    message.msg_namelen = sizeof(source);
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    // MSG_TRUNC makes the call return the datagram's real length when it did not fit.
    const ssize_t received = ::recvmsg(fd, &message, MSG_TRUNC);
    if (received < 0) return ReceiveResult::None;
    size = static_cast<size_t>(received);
    address = source.sin_addr.s_addr;
    port = ntohs(source.sin_port);
    if ((message.msg_flags & MSG_TRUNC) != 0 || size > capacity) return ReceiveResult::Truncated;
    return ReceiveResult::Datagram;
}

bool ResolveIPv4(const std::string& host, uint32_t& address) {
    in_addr parsed{};
    if (::inet_pton(AF_INET, host.c_str(), &parsed) == 1) {
        address = parsed.s_addr;
        return true;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* results = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &results) != 0 || results == nullptr) return false;
    bool found = false;
    if (results->ai_family == AF_INET && results->ai_addr != nullptr) {
        address = reinterpret_cast<const sockaddr_in*>(results->ai_addr)->sin_addr.s_addr;
        found = true;
    }
    ::freeaddrinfo(results);
    return found;
}

std::string AddressToText(uint32_t address) {
    in_addr value{};
    value.s_addr = address;
    char text[INET_ADDRSTRLEN] = {};
    if (::inet_ntop(AF_INET, &value, text, sizeof(text)) == nullptr) return "?";
    return text;
}

} // namespace nyra::net::socket
