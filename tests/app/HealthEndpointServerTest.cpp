// The health endpoint's server in this process, with curl and raw sockets as its clients: the
// routes and their headers, the answers to published states, refused requests, binding, and
// Start and Stop.
#include "app/HealthEndpoint.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "HealthTestSupport.h"
#include "core/Clock.h"
#include "support/TestSupport.h"

namespace nyra::app {
namespace {

using test::Curl;
using test::HttpReply;

// The console-control handler gives a shutdown 80 x 50 ms; Stop must fit well inside it.
constexpr double kShutdownWaitSeconds = 80 * 0.050;

// Takes a copy and stamps it with the clock that snapshot ages are measured by, so the caller's
// original keeps its old time.
HealthSnapshot Fresh(HealthSnapshot s) {
    s.publishedAt = core::GetTimeSeconds();
    return s;
}

class HealthServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the system pick a free port, so tests do not collide on a fixed number. A
        // failed ASSERT in SetUp makes gtest skip the test body.
        ASSERT_TRUE(m_Endpoint.Start("127.0.0.1", 0));
        m_Port = m_Endpoint.GetPort();
        ASSERT_NE(m_Port, 0);
    }

    HealthEndpoint m_Endpoint;
    uint16_t m_Port = 0;
};

TEST_F(HealthServer, EveryRouteAnswersWithItsTypeAndHeaders) {
    const HealthSnapshot snapshot = Fresh(test::LocalSnapshot());
    m_Endpoint.Publish(snapshot);

    const HttpReply health = Curl(m_Port, "/health");
    ASSERT_EQ(health.status, 200) << health.error;
    EXPECT_EQ(health.headers.at("content-type"), "application/json");
    EXPECT_EQ(health.headers.at("cache-control"), "no-store");
    // The server builds its answer slightly later than publishedAt, so the bodies match only as
    // long as a healthy answer does not show the snapshot's age.
    EXPECT_EQ(health.body, HealthEndpoint::BuildHealthJson(snapshot, snapshot.publishedAt));

    const HttpReply status = Curl(m_Port, "/status");
    ASSERT_EQ(status.status, 200) << status.error;
    EXPECT_EQ(status.headers.at("content-type"), "application/json");
    EXPECT_EQ(status.headers.at("cache-control"), "no-store");
    // rfind with position 0 is a starts-with test. It is made on the raw text because parsing
    // would lose the indentation and the order of the keys.
    EXPECT_EQ(status.body.rfind("{\n  \"engine\": {\n    \"buildConfig\": \"Shipping\",\n", 0), 0u) << status.body;
    const nlohmann::json doc = nlohmann::json::parse(status.body);
    EXPECT_EQ(doc["status"], "ok");
    EXPECT_EQ(doc["game"]["project"], "Sample");
    // The age depends on when the request arrives, so only its lower bound can be checked.
    EXPECT_GE(doc["snapshotAgeSec"].get<double>(), 0.0);

    const HttpReply metrics = Curl(m_Port, "/metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.error;
    EXPECT_EQ(metrics.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(metrics.headers.at("cache-control"), "no-store");
    EXPECT_EQ(metrics.body, HealthEndpoint::BuildMetrics(snapshot, snapshot.publishedAt));

    const HttpReply index = Curl(m_Port, "/");
    ASSERT_EQ(index.status, 200) << index.error;
    EXPECT_EQ(index.headers.at("content-type"), "text/plain");
    EXPECT_EQ(index.headers.count("cache-control"), 0u);
    EXPECT_EQ(index.body, "NyraEngine health endpoint\n"
                          "  GET /health   liveness (200 ok / 503 unhealthy)\n"
                          "  GET /status   JSON status snapshot\n"
                          "  GET /metrics  Prometheus text exposition\n");
}

TEST_F(HealthServer, HealthAnswersThePublishedState) {
    struct Case {
        const char* name;
        HealthSnapshot snapshot;
        int status;
        const char* reasonPrefix; // empty: healthy
    };
    HealthSnapshot stale = test::LocalSnapshot();
    // At 7.26 s the snapshot is old enough to count as a stall. The expected reason stops before
    // the number, which keeps growing until the request is answered.
    stale.publishedAt = core::GetTimeSeconds() - 7.26;
    HealthSnapshot draining = Fresh(test::LocalSnapshot());
    draining.draining = true;
    // The next two differ in role: a missing listener makes a server unhealthy but not a client.
    HealthSnapshot deaf = Fresh(test::ServerSnapshot());
    deaf.listening = false;
    HealthSnapshot client = Fresh(test::ServerSnapshot());
    client.role = "client";
    client.listening = false;
    // The Fresh stamps are taken while this table is built, not per case, so the whole loop must
    // finish before they age into a stall. A default snapshot has a publishedAt of 0, which counts
    // as never published.
    const Case cases[] = {
        {"never published", HealthSnapshot{}, 503, "no snapshot published yet"},
        {"healthy", Fresh(test::LocalSnapshot()), 200, ""},
        {"stalled", stale, 503, "main loop stalled: last snapshot "},
        {"draining", draining, 503, "draining: shutdown in progress"},
        {"server not listening", deaf, 503, "server not listening"},
        {"client without a listener", client, 200, ""},
        {"listening server", Fresh(test::ServerSnapshot()), 200, ""},
    };
    for (const Case& c : cases) {
        m_Endpoint.Publish(c.snapshot);
        const HttpReply reply = Curl(m_Port, "/health");
        // Fatal on purpose: without a reply the body would be empty, and the JSON parser throws on
        // that.
        ASSERT_EQ(reply.status, c.status) << c.name << " " << reply.error;
        const nlohmann::json body = nlohmann::json::parse(reply.body);
        EXPECT_EQ(body["status"], c.status == 200 ? "ok" : "unhealthy") << c.name;
        if (c.status == 200) {
            EXPECT_FALSE(body.contains("reason")) << c.name;
        } else {
            EXPECT_EQ(body["reason"].get<std::string>().rfind(c.reasonPrefix, 0), 0u) << c.name << ": " << reply.body;
        }
        // The other two views answer 200 whatever the state.
        EXPECT_EQ(Curl(m_Port, "/status").status, 200) << c.name;
        EXPECT_EQ(Curl(m_Port, "/metrics").status, 200) << c.name;
    }
}

TEST_F(HealthServer, OtherPathsMethodsAndOversizedRequestsGet4xx) {
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    const std::string longPath = "/health?" + std::string(9000, 'a');
    const std::string bigHeader = "X-Big: " + std::string(9000, 'b');
    const std::string bigBody(5000, 'c');
    struct Case {
        const char* name;
        std::string path;
        std::vector<std::string> args;
        int status;
    };
    // A known method on a route that does not take it gives 404, not 405, while a method the
    // server does not know gives 400. The size limit on bodies is applied before the route is
    // looked up: a small POST gets 404 but one of 5000 bytes gets 413.
    const Case cases[] = {
        {"trailing slash", "/health/", {}, 404},
        {"unknown path", "/nope", {}, 404},
        {"other case", "/Health", {}, 404},
        {"prefix of a route", "/stat", {}, 404},
        {"route below the index", "/index.html", {}, 404},
        {"POST", "/health", {"-X", "POST", "-d", "x"}, 404},
        {"DELETE", "/metrics", {"-X", "DELETE"}, 404},
        {"unknown method", "/health", {"-X", "BREW"}, 400},
        {"request line too long", longPath, {}, 414},
        {"header line too long", "/health", {"-H", bigHeader}, 400},
        {"body too large", "/status", {"-X", "POST", "--data-binary", bigBody}, 413},
    };
    for (const Case& c : cases) {
        const HttpReply reply = Curl(m_Port, c.path, c.args);
        EXPECT_EQ(reply.status, c.status) << c.name << " " << reply.error;
    }
    // The server still answers afterwards.
    EXPECT_EQ(Curl(m_Port, "/health").status, 200);
}

TEST_F(HealthServer, PortInUseFailsWithTheBindLine) {
    test::LogCapture log;
    HealthEndpoint second;
    EXPECT_FALSE(second.Start("127.0.0.1", m_Port));
    EXPECT_FALSE(second.IsRunning());
    EXPECT_EQ(second.GetPort(), 0);
    // A fixed port is reported as bind_to_port with its number; port 0 takes the bind_to_any_port
    // path, which names only the host.
    EXPECT_EQ(log.Count("[App] HealthEndpoint: bind_to_port(127.0.0.1:" + std::to_string(m_Port) + ") failed"), 1u);
    // A socket of another program on the port stops it just the same.
    const uint16_t taken = test::FreeTcpPort();
    // FreeTcpPort only finds a number, so the holder must really occupy it before the second
    // Start, and Ok tells whether it did.
    test::PortHolder holder(taken);
    ASSERT_TRUE(holder.Ok());
    EXPECT_FALSE(second.Start("127.0.0.1", taken));
    // The first endpoint keeps serving.
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    EXPECT_EQ(Curl(m_Port, "/health").status, 200);
}

TEST_F(HealthServer, UnbindableHostFails) {
    test::LogCapture log;
    HealthEndpoint other;
    // The .invalid top-level domain is reserved and never resolves, so this fails without
    // depending on the network.
    EXPECT_FALSE(other.Start("no-such-host.invalid", 0));
    EXPECT_TRUE(log.Contains("[App] HealthEndpoint: bind_to_any_port(no-such-host.invalid) failed"));
    EXPECT_FALSE(other.IsRunning());
}

TEST_F(HealthServer, StartWhileRunningBindsNothingNew) {
    EXPECT_TRUE(m_Endpoint.Start("127.0.0.1", 0));
    EXPECT_EQ(m_Endpoint.GetPort(), m_Port);
    const uint16_t other = test::FreeTcpPort();
    // Start on a running endpoint reports success but ignores the new port, so callers must ask
    // GetPort where it really listens.
    EXPECT_TRUE(m_Endpoint.Start("127.0.0.1", other));
    EXPECT_EQ(m_Endpoint.GetPort(), m_Port);
    // A status of 0 means that curl got no HTTP answer at all.
    EXPECT_EQ(Curl(other, "/health", {}, 2.0).status, 0) << "nothing listens on the second port";
}

TEST_F(HealthServer, IdleKeepAliveClientsNeitherStallHealthNorStop) {
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    // Two clients that keep their connections open after one request each: one per worker.
    test::KeepAliveClient first(m_Port, "/health");
    test::KeepAliveClient second(m_Port, "/metrics");
    ASSERT_EQ(first.Status(), 200);
    ASSERT_EQ(second.Status(), 200);
    const HttpReply probe = Curl(m_Port, "/health", {}, kShutdownWaitSeconds);
    EXPECT_EQ(probe.status, 200) << "a probe behind two idle clients: " << probe.error;

    // Two more open connections, so that Stop has four clients to deal with and cannot wait for
    // each to time out in turn.
    test::KeepAliveClient third(m_Port, "/status");
    test::KeepAliveClient fourth(m_Port, "/");
    const auto start = std::chrono::steady_clock::now();
    m_Endpoint.Stop();
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The limit is 80 * 0.050 = 4 s, the whole time that a shutdown is given.
    EXPECT_LT(took, kShutdownWaitSeconds);
    EXPECT_FALSE(m_Endpoint.IsRunning());
    EXPECT_EQ(m_Endpoint.GetPort(), 0);
}

// Raw connections to the endpoint that send `first` (possibly nothing) and then hold on.
std::vector<int> Connections(uint16_t port, size_t count, const std::string& first) {
    // The caller owns the returned descriptors and has to close them.
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // A failed connection is recorded as a test failure and skipped, so the result can hold
        // fewer than count descriptors, even none.
        if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            ADD_FAILURE() << "connection " << i << " failed";
            if (fd >= 0) ::close(fd);
            continue;
        }
        // MSG_NOSIGNAL turns a send to a closed connection into an error; otherwise SIGPIPE would
        // end the test process.
        if (!first.empty()) ::send(fd, first.data(), first.size(), MSG_NOSIGNAL);
        fds.push_back(fd);
    }
    return fds;
}

TEST_F(HealthServer, SlowAndIdleClientsNeverHoldTheWorkersThatAnswerProbes) {
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    // 40 clients that send a request one byte every 200 ms (each read finds a byte well within
    // any per-read time-out) and 200 that connect and say nothing.
    const std::vector<int> slow = Connections(m_Port, 40, "G");
    const std::vector<int> idle = Connections(m_Port, 200, "");
    std::atomic<bool> stop{false};
    std::thread drip([&] {
        // Continues the "G" already sent. Its 32 bytes at 200 ms each last about 6.4 s, longer
        // than the three probes can take at 1 s plus 300 ms each, so the slow clients are still
        // sending during every probe.
        const std::string rest = "ET /health HTTP/1.1\r\nHost: x\r\n\r\n";
        for (size_t at = 0; at < rest.size() && !stop; ++at) {
            for (const int fd : slow) ::send(fd, &rest[at], 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    for (int probe = 0; probe < 3; ++probe) {
        // Fresh each time: what is measured is the answer, not the snapshot's age on a busy machine.
        m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
        const HttpReply reply = Curl(m_Port, "/health", {}, 1.0);
        // This must not be an ASSERT: returning early would destroy the running thread object,
        // which ends the program.
        EXPECT_EQ(reply.status, 200) << "probe " << probe << " behind 240 slow and idle clients: " << reply.error << reply.body;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // The flag goes first so that join does not wait for the rest of the request. The sockets are
    // closed only after the join, since the thread could otherwise write to a closed descriptor or
    // one reused for something else.
    stop = true;
    drip.join();
    for (const int fd : slow) ::close(fd);
    for (const int fd : idle) ::close(fd);
}

// Sends `request` on a fresh connection and reads until the server closes it or `seconds` pass.
struct RawExchange {
    std::string reply;
    // Also set when recv fails, for example on a reset, not only on an orderly close.
    bool closed = false;
    double seconds = 0.0;
};
RawExchange Exchange(uint16_t port, const std::string& request, double seconds = 3.0) {
    RawExchange result;
    std::vector<int> fds = Connections(port, 1, request);
    // With no connection the result stays empty and closed stays false; Connections has already
    // recorded the failure.
    if (fds.empty()) return result;
    const double start = core::GetTimeSeconds();
    for (;;) {
        // The time left is worked out anew on each pass, so data trickling in cannot extend the
        // total wait.
        const double left = start + seconds - core::GetTimeSeconds();
        if (left <= 0.0) break;
        pollfd p{fds[0], POLLIN, 0};
        // The cast cuts off fractions of a millisecond, so 1 is added to keep poll from returning
        // at once in a busy loop near the end. A time-out or an interrupted call goes back to the
        // deadline check.
        if (::poll(&p, 1, static_cast<int>(left * 1000.0) + 1) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(fds[0], buffer, sizeof buffer, 0);
        if (n <= 0) {
            result.closed = true;
            break;
        }
        result.reply.append(buffer, static_cast<size_t>(n));
    }
    result.seconds = core::GetTimeSeconds() - start;
    ::close(fds[0]);
    return result;
}

// Counts the answers on one connection. It looks for the text anywhere in the reply, so a body
// containing it would be counted too.
size_t StatusLines(const std::string& reply) {
    size_t count = 0;
    for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1)) ++count;
    return count;
}

// A request framed twice (Content-Length and Transfer-Encoding) is refused and its connection
// closed, so nothing can be smuggled behind it: the request after it is never answered.
TEST_F(HealthServer, ARequestWithTwoFramingsIsRefusedAndItsConnectionClosed) {
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    // In the first request the two framings end at different bytes: the chunked body "0\r\n\r\n"
    // is 5 bytes long, but Content-Length says 4. The second has the headers in lower case and in
    // the other order, and uses GET, so the refusal cannot depend on spelling, order or method.
    const char* const smuggles[] = {
        "POST /health HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"
        "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
        "GET /health HTTP/1.1\r\nHost: x\r\ntransfer-encoding: chunked\r\ncontent-length: 0\r\n\r\n"
        "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n",
    };
    for (const char* request : smuggles) {
        const RawExchange exchange = Exchange(m_Port, request);
        EXPECT_EQ(exchange.reply.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << exchange.reply;
        EXPECT_EQ(StatusLines(exchange.reply), 1u) << "nothing answered behind it: " << exchange.reply;
        // nyra_up stands for the metrics body, which would show that the second request had been
        // served.
        EXPECT_EQ(exchange.reply.find("nyra_up"), std::string::npos);
        EXPECT_TRUE(exchange.closed);
        // Exchange would wait up to 3 s, so 1.5 s tells a prompt close from one that came late.
        EXPECT_LT(exchange.seconds, 1.5) << "closed at once, not at the keep-alive deadline";
    }
    EXPECT_EQ(Curl(m_Port, "/health").status, 200);
}

// A client that waits for "100 Continue" before sending its body gets its answer at once:
// no route takes a body, so 417, and the connection closes. Without a body to wait for, the
// request is answered as any other.
TEST_F(HealthServer, ExpectContinueIsAnsweredAtOnce) {
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    // The 10 promised bytes are never sent, so a server that waited for them would run into the
    // time limit. The capital C checks that the expectation is matched without regard to case.
    const RawExchange waiting =
        Exchange(m_Port, "POST /health HTTP/1.1\r\nHost: x\r\nExpect: 100-Continue\r\nContent-Length: 10\r\n\r\n");
    EXPECT_EQ(waiting.reply.rfind("HTTP/1.1 417 Expectation Failed\r\n", 0), 0u) << waiting.reply;
    EXPECT_TRUE(waiting.closed);
    EXPECT_LT(waiting.seconds, 1.5) << "answered at once, not when the gate gave up on the body";
    const RawExchange bodiless =
        Exchange(m_Port, "GET /health HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nConnection: close\r\n\r\n");
    // Searched for anywhere, not just at the start, because an interim 100 response may come
    // before the 200. The request asks for the connection to be closed, which is why closed is
    // expected below.
    EXPECT_NE(bodiless.reply.find("HTTP/1.1 200 OK\r\n"), std::string::npos) << bodiless.reply;
    EXPECT_TRUE(bodiless.closed);
}

TEST_F(HealthServer, StopThenStartServesAgain) {
    m_Endpoint.Stop();
    EXPECT_EQ(Curl(m_Port, "/health", {}, 2.0).status, 0);
    m_Endpoint.Stop(); // twice is harmless
    // Port 0 may give a different number this time, so the requests below ask GetPort and do not
    // use m_Port.
    ASSERT_TRUE(m_Endpoint.Start("127.0.0.1", 0));
    m_Endpoint.Publish(Fresh(test::LocalSnapshot()));
    const HttpReply reply = Curl(m_Endpoint.GetPort(), "/health");
    EXPECT_EQ(reply.status, 200) << reply.error;
    EXPECT_EQ(Curl(m_Endpoint.GetPort(), "/").status, 200);
}

TEST(HealthEndpointLifecycle, StopOnANeverStartedEndpointDoesNothing) {
    HealthEndpoint endpoint;
    endpoint.Stop();
    EXPECT_FALSE(endpoint.IsRunning());
    EXPECT_EQ(endpoint.GetPort(), 0);
    // A publishedAt of 0 is the mark of a snapshot that was never published.
    EXPECT_EQ(endpoint.CopySnapshot().publishedAt, 0.0);
}

TEST(HealthEndpointLifecycle, PublishReplacesTheStoredCopy) {
    HealthEndpoint endpoint;
    HealthSnapshot s = test::LocalSnapshot();
    endpoint.Publish(s);
    s.frames = 9;
    // The change to s after Publish must not show, so the endpoint holds its own copy, still with
    // the 750 frames from LocalSnapshot. Publishing and copying work without Start.
    EXPECT_EQ(endpoint.CopySnapshot().frames, 750u);
    endpoint.Publish(s);
    EXPECT_EQ(endpoint.CopySnapshot().frames, 9u);
}

} // namespace
} // namespace nyra::app
