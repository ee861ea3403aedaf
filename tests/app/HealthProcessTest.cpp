// The real executable with "--health-port", probed from outside: curl on every route, jq and
// JSON Schema on "/status", promtool and the Prometheus parser on "/metrics", the port-in-use
// refusal, bad port values and the bind address.
#include <gtest/gtest.h>

#include <signal.h>

#include <cstdlib>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "HealthTestSupport.h"
#include "support/TestSupport.h"

namespace {

using nyra::test::ChildProcess;
using nyra::test::Curl;
using nyra::test::HttpReply;
using nyra::test::RunProcess;
using nyra::test::TempDir;

const std::string kEngine = NYRA_ENGINE_BINARY;

// Puts the engine's user data below the test's temporary directory. The tests declare that
// directory before the engine, so that it is destroyed after it.
std::map<std::string, std::string> UserDataEnv(const TempDir& dir) {
    return {{"NYRA_USER_DATA_ROOT", dir / "userdata"}, {"NYRA_WORKSPACE", ""}};
}

// Has to match the engine's log line character for character. StartServed takes this line as the
// sign that the endpoint is up, so a change in the wording makes every start look like a failure.
std::string ListeningLine(const std::string& host, uint16_t port) {
    return "[App] Health endpoint listening on http://" + host + ":" + std::to_string(port) +
           " (GET /health, /status, /metrics)";
}

// Starts a headless engine with its endpoint on a free port; a port taken between the choice
// and the bind is tried again with another.
std::unique_ptr<ChildProcess> StartServed(const TempDir& dir, const std::vector<std::string>& extra, uint16_t& port,
                                          const std::string& host = "127.0.0.1") {
    for (int attempt = 0; attempt < 3; ++attempt) {
        port = nyra::test::FreeTcpPort();
        std::vector<std::string> args = {"--headless", "--health-port=" + std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        auto child = std::make_unique<ChildProcess>(kEngine, args, UserDataEnv(dir));
        if (child->WaitForOutput(ListeningLine(host, port), 30)) return child;
        // Only a failed bind is worth another try. Any other output means the engine did not come
        // up for a different reason, and a new port would just hide it.
        if (child->Output().find("could not bind") == std::string::npos) {
            ADD_FAILURE() << child->Output();
            return nullptr;
        }
        // Lets the refused engine finish before the next one starts with the same user data
        // directory.
        child->Wait(10);
    }
    ADD_FAILURE() << "no free port in three tries";
    return nullptr;
}

// Curl stores header names in lower case, so the name must be given that way. The "(absent)" text
// tells a missing header from one with an empty value.
std::string Header(const HttpReply& reply, const std::string& name) {
    const auto it = reply.headers.find(name);
    return it == reply.headers.end() ? std::string("(absent)") : it->second;
}

// With "-e" jq exits with 0 only if the last result is neither false nor null, so the exit code
// carries the answer of a boolean filter.
int Jq(const std::string& filter, const std::string& json, std::string& output) {
    TempDir dir;
    const std::string path = nyra::test::WriteTemp(dir.Path(), "doc.json", json);
    return RunProcess("/usr/bin/jq", {"-e", filter, path}, output);
}

TEST(HealthProcess, ServesEveryRouteToOutsideClients) {
    TempDir dir;
    uint16_t port = 0;
    auto engine = StartServed(dir, {}, port);
    ASSERT_TRUE(engine);

    const HttpReply health = Curl(port, "/health");
    ASSERT_EQ(health.status, 200) << health.error << health.body;
    // regex_match needs the whole body to fit. Only the uptime varies between runs, and its
    // pattern also allows an exponent, as in 1e-05.
    EXPECT_TRUE(std::regex_match(health.body, std::regex(R"(\{"connections":0,"draining":false,"role":"none","status":"ok","uptimeSec":[0-9.e+-]+\})")))
        << health.body;
    EXPECT_EQ(Header(health, "cache-control"), "no-store");
    EXPECT_EQ(Header(health, "content-type"), "application/json");

    const HttpReply status = Curl(port, "/status");
    ASSERT_EQ(status.status, 200) << status.error;
    EXPECT_EQ(Header(status, "cache-control"), "no-store");
    EXPECT_EQ(status.body.rfind("{\n  \"engine\": {\n", 0), 0u) << status.body;
    std::string output;
    // The parentheses around ".engine.draining | not" are needed because a pipe binds more loosely
    // than "and" in jq. Objects are compared without regard to key order, so the order in the
    // network part does not matter.
    EXPECT_EQ(Jq(R"(.status == "ok" and .engine.platform == "Linux x64" and .engine.version == "1.2.0" and )"
                 R"(.engine.headless and (.engine.draining | not) and .loop.simHz == 60 and )"
                 R"(.network == {"role": "none", "enabled": false} and .process.residentBytes > 0 and )"
                 R"(.snapshotAgeSec >= 0 and .snapshotAgeSec < 5)",
                 status.body, output),
              0)
        << output << status.body;
    // The fixed snapshots are held to the same schema in HealthEndpointTest.cpp; here it meets the
    // figures of a running engine.
    const std::string statusPath = nyra::test::WriteTemp(dir.Path(), "status.json", status.body);
    EXPECT_EQ(nyra::test::RunHealthPeer({"schema", nyra::test::StatusSchemaPath(), statusPath}, output), 0) << output;

    const HttpReply metrics = Curl(port, "/metrics");
    ASSERT_EQ(metrics.status, 200) << metrics.error;
    EXPECT_EQ(Header(metrics, "content-type"), "text/plain; version=0.0.4; charset=utf-8");
    EXPECT_EQ(Header(metrics, "cache-control"), "no-store");
    EXPECT_NE(metrics.body.find("\nnyra_up 1\n"), std::string::npos) << metrics.body;
    // No project is open in this run, so both labels are present but empty. The labels stand in
    // the order in which the engine writes them.
    EXPECT_NE(metrics.body.find("nyra_info{version=\"1.2.0\",build=\"Shipping\",platform=\"Linux x64\",role=\"none\",project=\"\",module=\"\"} 1\n"),
              std::string::npos)
        << metrics.body;
    const std::string metricsPath = nyra::test::WriteTemp(dir.Path(), "metrics.txt", metrics.body);
    EXPECT_EQ(nyra::test::RunPromtool(metricsPath, output), 0) << output;
    EXPECT_EQ(nyra::test::RunHealthPeer({"parse", metricsPath}, output), 0) << output;
    EXPECT_NE(output.find("sample nyra_sim_hz {} 60.0\n"), std::string::npos) << output;

    const HttpReply index = Curl(port, "/");
    EXPECT_EQ(index.status, 200);
    EXPECT_EQ(index.body.rfind("NyraEngine health endpoint\n", 0), 0u) << index.body;
    // Routes match exactly: neither a trailing slash nor a longer name falls back to "/health".
    EXPECT_EQ(Curl(port, "/health/").status, 404);
    EXPECT_EQ(Curl(port, "/healthz").status, 404);

    // SIGTERM asks for an orderly shutdown, so the exit code must be 0 and the shutdown lines must
    // be in the log.
    engine->Signal(SIGTERM);
    ASSERT_EQ(engine->Wait(30), 0) << engine->Output();
    const std::string& out = engine->Output();
    // The endpoint goes last, after the job system and before the closing line.
    const size_t jobs = out.find("[Jobs] Job system shut down");
    const size_t stopped = out.find("[App] Health endpoint stopped");
    ASSERT_NE(stopped, std::string::npos) << out;
    // If the job system line were missing, jobs would be npos, the largest size_t, and this
    // comparison would fail as well.
    EXPECT_LT(jobs, stopped);
    EXPECT_LT(stopped, out.find("[App] Engine shutdown complete"));
    // Curl reports status 0 when no HTTP reply arrived, so 0 here means that the connection
    // failed.
    EXPECT_EQ(Curl(port, "/health", {}, 2.0).status, 0) << "nothing listens after the exit";
}

TEST(HealthProcess, PortInUseRefusesToStart) {
    TempDir dir;
    const uint16_t port = nyra::test::FreeTcpPort();
    // Keeps the port taken for as long as the test runs, so the engine's own bind must fail.
    nyra::test::PortHolder holder(port);
    ASSERT_TRUE(holder.Ok());
    std::string output;
    const std::string p = std::to_string(port);
    // The small frame count keeps the run short should the engine start after all.
    EXPECT_EQ(RunProcess(kEngine, {"--headless", "--frames=5", "--health-port=" + p}, output, UserDataEnv(dir)), 1) << output;
    EXPECT_NE(output.find("[App] HealthEndpoint: bind_to_port(127.0.0.1:" + p + ") failed"), std::string::npos) << output;
    EXPECT_NE(output.find("[App] --health-port=" + p + ": could not bind 127.0.0.1:" + p + " - cannot start"), std::string::npos)
        << output;
    // The refusal has to come before the main loop, so an engine that was asked for an endpoint
    // never runs without one because of a taken port.
    EXPECT_EQ(output.find("Entering main loop"), std::string::npos) << output;
}

TEST(HealthProcess, PortOutsideTheRangeRunsWithoutTheEndpoint) {
    TempDir dir;
    // Covers the first values outside each end of the range, a negative number, trailing text, no
    // digits, and a number of 20 digits that is larger than 64 bits can hold.
    const char* values[] = {"0", "65536", "-1", "80x", "abc", "", "99999999999999999999"};
    for (const char* value : values) {
        std::string output;
        // Unlike a port in use, a bad value is not fatal: the engine runs its frames and exits
        // with 0, only without the endpoint. The message repeats the value as it was typed.
        EXPECT_EQ(RunProcess(kEngine, {"--headless", "--frames=2", std::string("--health-port=") + value}, output, UserDataEnv(dir)), 0)
            << value << output;
        EXPECT_NE(output.find(std::string("[App] --health-port=") + value + " out of range (1-65535); health endpoint disabled"),
                  std::string::npos)
            << value << output;
        EXPECT_EQ(output.find("Health endpoint listening"), std::string::npos) << value;
    }
    // A bare flag has no value at all.
    std::string output;
    EXPECT_EQ(RunProcess(kEngine, {"--headless", "--frames=2", "--health-port"}, output, UserDataEnv(dir)), 0) << output;
    EXPECT_NE(output.find("[App] --health-port= out of range (1-65535); health endpoint disabled"), std::string::npos) << output;
    // Without the option there is no endpoint and no line about it.
    EXPECT_EQ(RunProcess(kEngine, {"--headless", "--frames=2"}, output, UserDataEnv(dir)), 0) << output;
    EXPECT_EQ(output.find("Health endpoint"), std::string::npos) << output;
    EXPECT_EQ(output.find("--health-port"), std::string::npos) << output;
}

TEST(HealthProcess, BindAddressIsLoopbackUnlessNamed) {
    TempDir dir;
    struct Case {
        std::vector<std::string> extra;
        const char* host;
    };
    // An empty address counts as not given and falls back to loopback.
    const Case cases[] = {
        {{}, "127.0.0.1"},
        {{"--health-bind="}, "127.0.0.1"},
        {{"--health-bind=0.0.0.0"}, "0.0.0.0"},
    };
    for (const Case& c : cases) {
        uint16_t port = 0;
        auto engine = StartServed(dir, c.extra, port, c.host);
        ASSERT_TRUE(engine) << c.host;
        EXPECT_EQ(Curl(port, "/health").status, 200) << c.host;
        engine->Signal(SIGTERM);
        EXPECT_EQ(engine->Wait(30), 0) << engine->Output();
    }
    // An IPv6 address is logged in brackets, as a URL writes it (the line waited for above).
    if (std::system("/usr/bin/python3 -c 'import socket; socket.socket(socket.AF_INET6).bind((\"::1\", 0))' 2>/dev/null") == 0) {
        // This block runs only if Python could bind ::1 just before, so a machine without IPv6
        // skips it and does not fail.
        uint16_t port = 0;
        auto engine = StartServed(dir, {"--health-bind=::1"}, port, "[::1]");
        ASSERT_TRUE(engine);
        std::string code;
        EXPECT_EQ(RunProcess("/usr/bin/curl", {"-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "5", "-g",
                                               "http://[::1]:" + std::to_string(port) + "/health"},
                             code),
                  0);
        EXPECT_EQ(code, "200");
        engine->Signal(SIGTERM);
        EXPECT_EQ(engine->Wait(30), 0) << engine->Output();
    }
    // An address that cannot be bound is the bind failure, not a crash.
    std::string output;
    // The port is free, so the host name is the only thing that can fail. Names under ".invalid"
    // are reserved and do not resolve.
    const std::string p = std::to_string(nyra::test::FreeTcpPort());
    EXPECT_EQ(RunProcess(kEngine, {"--headless", "--frames=2", "--health-port=" + p, "--health-bind=no-such-host.invalid"}, output,
                         UserDataEnv(dir)),
              1)
        << output;
    EXPECT_NE(output.find("[App] --health-port=" + p + ": could not bind no-such-host.invalid:" + p + " - cannot start"),
              std::string::npos)
        << output;
}

} // namespace
