// The health endpoint's server: cpp-httplib's listening loop, request parsing and routes, with
// its connections held in a gate until their request has arrived whole and then answered by
// two workers; the start and stop of the listening thread.
#include "app/HealthEndpoint.h"

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <httplib.h>

#include "app/private/HealthRequestGate.h"
#include "app/private/HttpRequestHead.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "online/BoundedSocketStream.h"

namespace nyra::app {
namespace {

constexpr size_t kWorkerCount = 2;
// NOTE: connections wait in the gate, not on a worker: a kept-alive one for its next request
// (1 s), a new one for its first (2 s from its arrival, however slowly it sends). A worker only
// writes the answer, within 2 s.
constexpr double kKeepAliveSeconds = 1.0;
constexpr double kRequestSeconds = 2.0;
constexpr double kWriteTimeoutSeconds = 2.0;
constexpr int kListenBacklog = 256;
// Every route is a GET without a body; a request announcing a larger one is refused (413).
// Request lines and header lines are capped by the library (414 and 400).
constexpr size_t kMaxPayloadBytes = 1024;

// The listening socket may reuse a port in TIME_WAIT, but never share a bound one: the
// library's default adds SO_REUSEPORT, with which a second process bound the same port and a
// port in use never failed.
void ListenSocketOptions(socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
}

void SetNoStoreBody(httplib::Response& res, int status, const std::string& body, const char* contentType) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, contentType);
}

std::string PlainAnswer(int status, const char* reason, const std::string& body) {
    return "HTTP/1.1 " + std::to_string(status) + " " + reason +
           "\r\nCache-Control: no-store\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nContent-Type: text/plain\r\n\r\n" + body;
}

// What the library would answer wrongly, answered before it reads the request (the whole
// answer, the connection then closed); none for everything else.
std::optional<std::string> RefusedRequest(const std::string& received) {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return std::nullopt;
    const std::string head = received.substr(0, headEnd + 2);
    const std::optional<std::string> length = RequestHeader(head, "Content-Length");
    // Two framings of one body: a proxy in front may take the one the library does not, and a
    // request smuggled behind it would be answered as the next (RFC 9112, 6.3).
    if (length && RequestHeader(head, "Transfer-Encoding"))
        return PlainAnswer(400, "Bad Request", "Content-Length and Transfer-Encoding together are refused\n");
    // The client waits to hear before it sends a body that no route takes.
    const uint64_t announced = length ? std::strtoull(length->c_str(), nullptr, 10) : 0;
    if (HealthRequestGate::ExpectsContinue(head) && announced > 0 && received.size() - (headEnd + 4) < announced)
        return PlainAnswer(417, "Expectation Failed", "no route takes a request body\n");
    return std::nullopt;
}

} // namespace

// The library's server with its connections handed to the gate instead of a thread pool's job.
class GatedHttpServer final : public httplib::Server {
public:
    GatedHttpServer()
        : m_Gate({kWorkerCount, kRequestSeconds, kKeepAliveSeconds, 16384, kMaxPayloadBytes, 256},
                 [this](int socket, std::string received, std::string& unread) {
                     return Answer(socket, std::move(received), unread);
                 }) {}
    HealthRequestGate& Gate() { return m_Gate; }
    // The library listens with a backlog of 5: a burst of connections overflowed it and a probe's
    // connection waited a second for the retry. Listening again on the bound socket widens it.
    void WidenBacklog() { ::listen(svr_sock_.load(), kListenBacklog); }

private:
    // Called by the listening loop for each accepted socket.
    bool process_and_close_socket(socket_t sock) override {
        m_Gate.Admit(sock);
        return true;
    }
    // A worker: the whole request is in `received`, so reads never wait on the client; the
    // answer is written within kWriteTimeoutSeconds.
    bool Answer(int socket, std::string received, std::string& unread) {
        using Clock = online::BoundedSocketStream::Clock;
        const Clock::time_point now = Clock::now();
        const auto writeFor = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(kWriteTimeoutSeconds));
        if (const std::optional<std::string> refusal = RefusedRequest(received)) {
            online::BoundedSocketStream stream(socket, now, now + writeFor, 0);
            for (size_t at = 0; at < refusal->size();) {
                const ssize_t n = stream.write(refusal->data() + at, refusal->size() - at);
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            // Closing with unread bytes (a request behind the refused one) would reset the
            // connection, and the client could lose the answer: what has arrived is dropped first.
            char sink[4096];
            for (int i = 0; i < 64 && ::recv(socket, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
            }
            return false;
        }
        online::BoundedSocketStream stream(socket, now, now + writeFor, 0, std::move(received));
        bool closed = false;
        const bool answered = process_request(stream, /*close_connection=*/false, closed, nullptr);
        unread = stream.TakeUnread();
        return answered && !closed;
    }

    HealthRequestGate m_Gate;
};

// Runs each accepted connection's job at once on the listening thread: the job only admits the
// socket to the gate. Shutting the queue down stops the gate.
class GateQueue final : public httplib::TaskQueue {
public:
    explicit GateQueue(HealthRequestGate& gate) : m_Gate(gate) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { m_Gate.Stop(); }

private:
    HealthRequestGate& m_Gate;
};

struct HealthEndpoint::Server {
    GatedHttpServer http;
    std::thread thread;
    std::atomic<bool> finished{false}; // the listening thread has left the accept loop
    bool routesRegistered = false;
};

HealthEndpoint::HealthEndpoint() : m_Server(std::make_unique<Server>()) {}

HealthEndpoint::~HealthEndpoint() {
    Stop();
    m_Server.reset();
}

bool HealthEndpoint::Start(const std::string& host, uint16_t port) {
    if (m_Running.load()) return true;
    Server& server = *m_Server;
    httplib::Server& http = server.http;

    GatedHttpServer& gated = server.http;
    http.new_task_queue = [&gated]() -> httplib::TaskQueue* {
        gated.Gate().Start();
        return new GateQueue(gated.Gate());
    };
    http.set_socket_options(ListenSocketOptions);
    http.set_keep_alive_timeout(static_cast<time_t>(kKeepAliveSeconds));
    http.set_payload_max_length(kMaxPayloadBytes);
    // The library writes the head and the body apart: without TCP_NODELAY every answer on a
    // kept-alive connection (a Prometheus scraper's) waited for the peer's delayed ACK.
    http.set_tcp_nodelay(true);
    if (!server.routesRegistered) {
        // Handlers run on the workers and see only a copy of the snapshot; the mutex is held
        // for the copy alone, never while a body is built or sent.
        http.Get("/health", [this](const httplib::Request&, httplib::Response& res) {
            const HealthSnapshot snapshot = CopySnapshot();
            const double now = core::GetTimeSeconds();
            const int status = Evaluate(snapshot, now, nullptr) ? 200 : 503;
            SetNoStoreBody(res, status, BuildHealthJson(snapshot, now), "application/json");
        });
        http.Get("/status", [this](const httplib::Request&, httplib::Response& res) {
            const HealthSnapshot snapshot = CopySnapshot();
            SetNoStoreBody(res, 200, BuildStatusJson(snapshot, core::GetTimeSeconds()), "application/json");
        });
        http.Get("/metrics", [this](const httplib::Request&, httplib::Response& res) {
            const HealthSnapshot snapshot = CopySnapshot();
            SetNoStoreBody(res, 200, BuildMetrics(snapshot, core::GetTimeSeconds()),
                           "text/plain; version=0.0.4; charset=utf-8");
        });
        http.Get("/", [](const httplib::Request&, httplib::Response& res) { res.set_content(kIndexText, "text/plain"); });
        server.routesRegistered = true;
    }

    int bound = port;
    if (port != 0) {
        if (!http.bind_to_port(host, port)) {
            LogApp.Error("HealthEndpoint: bind_to_port({}:{}) failed", host, port);
            return false;
        }
    } else {
        bound = http.bind_to_any_port(host);
        if (bound <= 0) {
            LogApp.Error("HealthEndpoint: bind_to_any_port({}) failed", host);
            return false;
        }
    }

    server.http.WidenBacklog();
    m_Port.store(static_cast<uint16_t>(bound));
    m_Running.store(true);
    server.finished.store(false);
    server.thread = std::thread([&server] {
        server.http.listen_after_bind();
        server.finished.store(true);
    });

    // The library offers no signal for "accepting": its running flag is checked every 1 ms.
    const double deadline = core::GetTimeSeconds() + kStartWaitSeconds;
    while (!http.is_running() && !server.finished.load() && core::GetTimeSeconds() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (http.is_running()) return true;

    LogApp.Error("HealthEndpoint: server on {}:{} did not start accepting", host, bound);
    // WARNING: stop() acts only once the accept loop runs, so a thread that has not reached it
    // yet is asked again until it ends; the socket is bound, so it gets there.
    while (!server.finished.load()) {
        http.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    server.thread.join();
    m_Running.store(false);
    m_Port.store(0);
    return false;
}

void HealthEndpoint::Stop() {
    Server& server = *m_Server;
    if (!m_Running.load() && !server.thread.joinable()) return;
    // Closing the listening socket (both directions, then close) ends the accept loop; the
    // workers finish the connections they hold, then the thread joins them.
    if (server.http.is_running()) server.http.stop();
    if (server.thread.joinable()) server.thread.join();
    m_Running.store(false);
    m_Port.store(0);
}

} // namespace nyra::app
