// Helpers of the health endpoint's tests: free loopback ports, curl as the outside HTTP client,
// raw keep-alive connections, and the outside checkers (promtool, the Prometheus text parser,
// JSON Schema) run as child processes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/HealthSnapshot.h"

namespace nyra::test {

// A TCP port on 127.0.0.1 that was free a moment ago (bound to port 0, then closed).
uint16_t FreeTcpPort();

// A listening TCP socket on 127.0.0.1:`port`, bound without SO_REUSEPORT; closed with the object.
class PortHolder {
public:
    explicit PortHolder(uint16_t port);
    ~PortHolder();
    PortHolder(const PortHolder&) = delete;
    PortHolder& operator=(const PortHolder&) = delete;
    bool Ok() const { return m_Fd >= 0; }

private:
    int m_Fd = -1;
};

struct HttpReply {
    int status = 0; // 0: curl failed (see `error`)
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;
    std::string error;
};

// GET (or `method`) http://127.0.0.1:<port><path> through curl, at most `seconds` long.
HttpReply Curl(uint16_t port, const std::string& path, const std::vector<std::string>& extraArgs = {},
               double seconds = 5.0);

// One HTTP/1.1 request over a connection that stays open afterwards (keep-alive); the reply has
// been read whole when the constructor returns. Closed with the object.
class KeepAliveClient {
public:
    KeepAliveClient(uint16_t port, const std::string& path);
    ~KeepAliveClient();
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;
    int Status() const { return m_Status; }

private:
    int m_Fd = -1;
    int m_Status = 0;
};

// Writes `text` to a file in a fresh temporary path and returns the path (removed with `dir`).
std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& text);

// The outside checkers. Each returns the exit code; `output` gets stdout and stderr together.
// promtool's one expected finding, that the three millisecond families (frame busy, frame
// period, peer ping) are not in the base unit, counts as a pass: the names are our contract.
int RunPromtool(const std::string& metricsFile, std::string& output);
// "parse FILE": one line per family and sample, as the Prometheus client's text parser read them.
// "schema DOC...": JSON Schema validation of status documents.
int RunHealthPeer(const std::vector<std::string>& args, std::string& output);
// The status document's schema beside the tests.
std::string StatusSchemaPath();

// Fixed snapshots of the document tests: a headless run without networking, and a dedicated
// server with two peers. Published at 100 s on the monotonic clock.
app::HealthSnapshot LocalSnapshot();
app::HealthSnapshot ServerSnapshot();

} // namespace nyra::test
