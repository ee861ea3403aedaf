/*
 * Runs a small scripted HTTP server on a background thread. The constructors fill the reply list
 * and call Start, which opens a loopback listener and launches Serve; Serve accepts one client at
 * a time and hands it to Answer. Answer reads the request, records it, picks the reply by the
 * number of requests before it and sends it through SendAll. The reply list is fixed before the
 * thread starts and needs no lock, the recorded requests are guarded by a mutex, and the stop flag
 * and byte count are atomic. Waits are bounded so that the destructor can join the thread.
 */
#include "CollectorFake.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>

namespace nyra::test {
namespace {

std::string Lower(std::string text) {
    // Taking unsigned char matters: tolower is undefined for negative values, which bytes above
    // 127 can be as plain char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The value of a header in the block, "" when absent.
std::string HeaderValue(const std::string& block, const std::string& name) {
    const std::string lower = Lower(block);
    // The leading line break ties the match to the start of a header line, so "Length" does not
    // match inside "Content-Length". Lowering keeps the length, so offsets found in the lowered
    // copy fit the original block.
    const std::string key = "\r\n" + Lower(name) + ":";
    const size_t at = lower.find(key);
    if (at == std::string::npos) return {};
    size_t start = at + key.size();
    while (start < block.size() && block[start] == ' ') ++start;
    const size_t end = block.find("\r\n", start);
    return block.substr(start, end - start);
}

// Reads until `want` bytes are there or the peer stops (2 s without data ends it).
bool ReadMore(int fd, std::string& into) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return false;
    char buffer[65536];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    // One call does one recv, so callers loop. Zero means the peer closed and a negative result is
    // an error; both end the reading.
    if (n <= 0) return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

} // namespace

std::string CollectorFake::Request::Query() const {
    const size_t at = target.find('?');
    return at == std::string::npos ? std::string() : target.substr(at + 1);
}

// Tells a header with an empty value from a missing one, which Header cannot: it returns "" for
// both.
bool CollectorFake::Request::HasHeader(const std::string& name) const {
    return Lower(headers).find("\r\n" + Lower(name) + ":") != std::string::npos;
}

std::string CollectorFake::Request::Header(const std::string& name) const { return HeaderValue(headers, name); }

CollectorFake::CollectorFake(std::vector<int> statuses) {
    // The list must never be empty, because Answer indexes up to size() - 1.
    if (statuses.empty()) statuses.push_back(201);
    for (const int status : statuses) m_Script.push_back({status, "", ""});
    Start();
}

CollectorFake::CollectorFake(Script script) : m_Script(std::move(script.replies)) {
    if (m_Script.empty()) m_Script.push_back({});
    Start();
}

void CollectorFake::Start() {
    m_Listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port, and getsockname below reads back which one.
    address.sin_port = 0;
    bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_Listener, 16);
    socklen_t length = sizeof address;
    getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    // Started last, once the listener and port are set. Clients may connect as soon as the
    // constructor returns, since the kernel queues them until Serve accepts.
    m_Thread = std::thread([this] { Serve(); });
}

CollectorFake::~CollectorFake() {
    // Stop, join, then close: the thread must be finished with the listener before its descriptor
    // is released.
    m_Stop = true;
    m_Thread.join();
    close(m_Listener);
}

std::vector<CollectorFake::Request> CollectorFake::Requests() const {
    // Returns a copy made under the lock, so a test can examine it while the server thread adds
    // more.
    std::lock_guard<std::mutex> lock(m_Mutex);
    return m_Requests;
}

uint16_t CollectorFake::UnusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

void CollectorFake::Serve() {
    while (!m_Stop) {
        pollfd p{m_Listener, POLLIN, 0};
        // The 20 ms timeout is what lets the loop notice m_Stop when no client comes.
        if (poll(&p, 1, 20) <= 0) continue;
        const int client = accept4(m_Listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        Answer(client);
        close(client);
    }
}

void CollectorFake::Answer(int client) {
    std::string data;
    size_t headerEnd = std::string::npos;
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        // A client that leaves before its headers are complete is not recorded and uses up no
        // reply.
        if (!ReadMore(client, data)) return;
    }
    Request request;
    // Keeps the last header's line break, which HeaderValue needs to find where that value ends.
    request.headers = data.substr(0, headerEnd + 2);
    const size_t space = data.find(' ');
    const size_t space2 = data.find(' ', space + 1);
    request.method = data.substr(0, space);
    // For "POST /v1?x=1 HTTP/1.1" the spaces are at 4 and 12, so the target is the 7 characters
    // from 5.
    request.target = data.substr(space + 1, space2 - space - 1);
    request.contentType = HeaderValue(request.headers, "Content-Type");
    // A missing header gives "", which parses as 0, so no body is waited for.
    const size_t length = std::strtoull(HeaderValue(request.headers, "Content-Length").c_str(), nullptr, 10);
    std::string body = data.substr(headerEnd + 4);
    while (body.size() < length) {
        // A body cut short is still recorded and answered.
        if (!ReadMore(client, body)) break;
    }
    request.body = std::move(body);
    Reply reply;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        const size_t n = m_Requests.size();
        // With two replies, requests 0, 1 and 2 get replies 0, 1 and 1. The request is stored
        // before anything is sent, so a client holding its reply can already find it in
        // Requests().
        reply = m_Script[std::min(n, m_Script.size() - 1)];
        m_Requests.push_back(std::move(request));
    }
    if (reply.status == 0) {
        // Silent: wait for the client to give up (or the fake to stop).
        char buffer[256];
        while (!m_Stop) {
            pollfd p{client, POLLIN, 0};
            if (poll(&p, 1, 20) > 0 && recv(client, buffer, sizeof buffer, 0) <= 0) break;
        }
        return;
    }
    if (!reply.floodHead.empty()) {
        if (!SendAll(client, reply.floodHead.data(), reply.floodHead.size())) return;
        std::string block;
        while (block.size() < 65536 && !reply.floodFill.empty()) block += reply.floodFill;
        // Sends whole blocks: a 10-byte fill makes a block of 65540 bytes, so floodBytes of 100000
        // sends two. The head is not counted, and an empty fill sends the head alone.
        for (uint64_t sent = 0; sent < reply.floodBytes && !block.empty(); sent += block.size()) {
            if (!SendAll(client, block.data(), block.size())) return;
        }
        return;
    }
    std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\n";
    if (!reply.contentType.empty()) text += "Content-Type: " + reply.contentType + "\r\n";
    text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    if (reply.dripMs <= 0) {
        SendAll(client, text.data(), text.size());
        return;
    }
    for (const char byte : text) {
        if (!SendAll(client, &byte, 1)) return;
        // This poll is both the delay between bytes and the check for a hang-up.
        pollfd p{client, POLLIN, 0};
        // The client hanging up ends the drip early.
        if (poll(&p, 1, reply.dripMs) > 0) {
            char scratch[256];
            if (recv(client, scratch, sizeof scratch, MSG_DONTWAIT) <= 0) return;
        }
    }
}

bool CollectorFake::SendAll(int client, const char* data, size_t size) {
    while (size > 0 && !m_Stop) {
        pollfd p{client, POLLOUT, 0};
        if (poll(&p, 1, 20) <= 0) continue;
        // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would
        // end the test process. MSG_DONTWAIT keeps a client that stops reading from blocking the
        // thread, so m_Stop is checked again.
        const ssize_t n = send(client, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        m_BytesSent += static_cast<uint64_t>(n);
        // send may take just part of the data, so the loop goes on from the first unsent byte.
        data += n;
        size -= static_cast<size_t>(n);
    }
    return size == 0;
}

} // namespace nyra::test
