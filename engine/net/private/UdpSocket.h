// The transport's small socket layer: one non-blocking IPv4 UDP socket as a file descriptor.
// Addresses are IPv4 in network byte order, ports in host order. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nyra::net::socket {

inline constexpr int kInvalidSocket = -1;

// A non-blocking AF_INET datagram socket, or kInvalidSocket.
int OpenUdp();
bool Bind(int fd, uint16_t port);
bool LocalPort(int fd, uint16_t& port);
void Close(int fd);

// Bytes sent (> 0), or -1 with the OS error in `osError`.
long SendTo(int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t size, int& osError);

enum class ReceiveResult : uint8_t {
    Datagram,  // `size` bytes in the buffer
    Truncated, // a datagram larger than the buffer; `size` is its real length
    None,      // nothing pending, or an error
};
ReceiveResult Receive(int fd, uint8_t* buffer, size_t capacity, size_t& size, uint32_t& address, uint16_t& port);

// A dotted IPv4 text directly, else the first IPv4 result of a name lookup.
bool ResolveIPv4(const std::string& host, uint32_t& address);

std::string AddressToText(uint32_t address);

} // namespace nyra::net::socket
