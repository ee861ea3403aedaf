#include "net/private/UdpSocket.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace nyra::net::socket {

int OpenUdp() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    return fd < 0 ? kInvalidSocket : fd;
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
