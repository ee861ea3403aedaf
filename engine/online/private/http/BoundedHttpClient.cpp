/*
 * Turns the limits into one absolute deadline at construction, then uses it twice: to cap the
 * connection time-out and, once connected, to bound the stream the exchange runs on. When the
 * exchange fails, the stream's stop reason is kept in m_Failure, from which DescribeFailure words
 * its message. Build a client right before its exchange, since its time is already running.
 */
#include "online/private/http/BoundedHttpClient.h"

#include <algorithm>

#include "online/BoundedSocketStream.h"

namespace nyra::online {

BoundedHttpClient::BoundedHttpClient(const std::string& host, uint16_t port, const HttpLimits& limits,
                                     std::chrono::steady_clock::time_point deadline)
    : httplib::ClientImpl(host, port),
      m_Limits(limits),
      m_Deadline(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(limits.exchangeTimeoutMs))) {
    // The connection's own time-out, never past the deadline: the library connects before the
    // stream exists.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(m_Deadline - std::chrono::steady_clock::now());
    // The floor of 1 keeps the time-out positive when the deadline has already passed. With 1500
    // ms left and a limit of 2000 ms, 1500000 microseconds become 1 s and 500000 us.
    const auto connect = std::clamp<int64_t>(left.count(), 1, int64_t{limits.connectTimeoutMs} * 1000);
    set_connection_timeout(static_cast<time_t>(connect / 1'000'000), static_cast<time_t>(connect % 1'000'000));
    set_keep_alive(false);
    set_follow_location(false);
}

bool BoundedHttpClient::process_socket(const Socket& socket, std::function<bool(httplib::Stream& strm)> callback) {
    m_Failure = Failure::None;
    BoundedSocketStream stream(socket.sock, m_Deadline, m_Deadline, m_Limits.maxReplyBytes);
    const bool ok = callback(stream);
    // A complete exchange leaves None; so does a failure the bounds did not cause, and
    // DescribeFailure then gives the caller's text.
    if (!ok) {
        if (stream.StopReason() == BoundedSocketStream::Stop::TimedOut) m_Failure = Failure::TimedOut;
        if (stream.StopReason() == BoundedSocketStream::Stop::TooLarge) m_Failure = Failure::ReplyTooLarge;
    }
    return ok;
}

std::string BoundedHttpClient::DescribeFailure(const std::string& otherwise) const {
    switch (m_Failure) {
    case Failure::TimedOut: return "timed out after " + std::to_string(m_Limits.exchangeTimeoutMs) + " ms";
    case Failure::ReplyTooLarge: return "reply larger than " + std::to_string(m_Limits.maxReplyBytes) + " bytes refused";
    default: return otherwise;
    }
}

} // namespace nyra::online
