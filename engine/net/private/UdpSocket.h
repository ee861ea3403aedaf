// The transport's small socket layer: one non-blocking IPv4 UDP socket as a file descriptor.
// Addresses are IPv4 in network byte order, ports in host order. Nothing here logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace nyra::net::socket {

inline constexpr int kInvalidSocket = -1;

// The receive and send buffers OpenUdp asks for (the system may grant less).
inline constexpr int kSocketBufferBytes = 4 << 20;

// What one ReceiveBatch slot must hold: with receive offload, one entry is a run of
// datagrams from one sender (the largest IPv4 datagram at most).
inline constexpr size_t kReceiveSlotBytes = 65536;

// `bytes` of zeroed memory straight from the system, taken up page by page as it is first
// written (nullptr when refused); given back with UnmapBuffer.
uint8_t* MapBuffer(size_t bytes);
void UnmapBuffer(uint8_t* buffer, size_t bytes);

// A non-blocking AF_INET datagram socket with kSocketBufferBytes buffers and receive offload
// asked for (UDP_GRO: a run of datagrams sent in one segmented send arrives as one entry,
// which ReceiveBatch reports with its segment size), or kInvalidSocket.
int OpenUdp();
bool Bind(int fd, uint16_t port);
bool LocalPort(int fd, uint16_t& port);
void Close(int fd);

// Bytes sent (> 0), or -1 with the OS error in `osError`.
long SendTo(int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t size, int& osError);

// Sends `count` datagrams to one address with as few system calls as the system allows
// (sendmmsg): datagram i is sizes[i] bytes at data + i * stride. Returns how many were sent,
// counted from the first; when fewer than `count`, `osError` holds the error that stopped it.
size_t SendBatch(int fd, uint32_t address, uint16_t port, const uint8_t* data, size_t stride, const size_t* sizes,
                 size_t count, int& osError);

// One entry taken by ReceiveBatch. `size` is its real length, over the capacity when it was
// truncated. `segment` is 0 for one datagram; otherwise the entry holds datagrams of
// `segment` bytes back to back, the last one possibly shorter.
struct ReceivedDatagram {
    size_t size = 0;
    size_t segment = 0;
    uint32_t address = 0;
    uint16_t port = 0;
    bool truncated = false;
};
// Takes up to `count` pending entries with one system call (recvmmsg), entry i into
// buffers + i * capacity. Returns how many it took: 0 when none is pending, or on an error.
size_t ReceiveBatch(int fd, uint8_t* buffers, size_t capacity, size_t count, ReceivedDatagram* out);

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
