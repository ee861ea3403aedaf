// The HTTP client of every outgoing exchange (the online provider's and the crash uploader's):
// the HTTP library's client whose socket is read and written through a BoundedSocketStream,
// so one deadline covers the whole exchange (connect, request, status line, headers, body)
// and a reply larger than the budget is refused as it arrives instead of being buffered. The
// library's own read and write time-outs, which restart with every byte, are not used.
// One client per exchange; the thread that sends waits at most until the deadline.
//
//   BoundedHttpClient client(host, port, {2000, 7000, 64u << 20});
//   httplib::Result result = client.Get("/v1/health");
//   if (!result) LogCore.Warn("... {}", client.DescribeFailure("transport error"));
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <httplib.h>

namespace nyra::online {

struct HttpLimits {
    uint32_t connectTimeoutMs = 2000; // the connection alone (within the exchange's deadline)
    uint32_t exchangeTimeoutMs = 7000; // the whole exchange, from the client's construction
    uint64_t maxReplyBytes = 64u << 20; // status line, headers and body together
};

class BoundedHttpClient final : public httplib::ClientImpl {
public:
    enum class Failure : uint8_t { None, TimedOut, ReplyTooLarge };

    // The deadline runs from now, or from `deadline` when that comes first (an operation of
    // several exchanges shares one).
    BoundedHttpClient(const std::string& host, uint16_t port, const HttpLimits& limits,
                      std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max());

    // Why the last exchange ended without a response, when the bounds ended it.
    Failure GetFailure() const { return m_Failure; }
    // "timed out after 7000 ms", "reply larger than 67108864 bytes refused", or `otherwise`.
    std::string DescribeFailure(const std::string& otherwise) const;

private:
    bool process_socket(const Socket& socket, std::function<bool(httplib::Stream& strm)> callback) override;

    HttpLimits m_Limits;
    std::chrono::steady_clock::time_point m_Deadline;
    Failure m_Failure = Failure::None;
};

} // namespace nyra::online
