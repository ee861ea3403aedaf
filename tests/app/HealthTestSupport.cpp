/*
 * Supplies what the health tests need around them: free and occupied ports, HTTP clients, the
 * external checkers and two fixed snapshots. Sockets here use IPv4 loopback only. The HTTP helper
 * and the checkers run as child processes through RunProcess, hand back the exit code or a parsed
 * reply, and exchange data through temporary files, so a caller's directory must last until the
 * call returns.
 */
#include "HealthTestSupport.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "support/TestSupport.h"

namespace nyra::test {
namespace {

// Port 0 is valid here and lets the kernel choose a free port at bind time.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 can be.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

} // namespace

// Binds to port 0 and reads back the kernel's choice; 0 means failure. The socket is closed again
// before returning, so nothing reserves the port and another process may take it first.
uint16_t FreeTcpPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

PortHolder::PortHolder(uint16_t port) {
    m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_Fd < 0) return;
    const sockaddr_in address = Loopback(port);
    // Both steps must succeed for the port to count as held. On failure the descriptor goes back
    // to -1, so the destructor does not close it a second time.
    if (::bind(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(m_Fd, 4) != 0) {
        ::close(m_Fd);
        m_Fd = -1;
    }
}

PortHolder::~PortHolder() {
    if (m_Fd >= 0) ::close(m_Fd);
}

// Headers and body go to files of their own, which leaves curl's printed output for the status
// code and error text. A failed transfer gives status 0 and fills in the error.
HttpReply Curl(uint16_t port, const std::string& path, const std::vector<std::string>& extraArgs, double seconds) {
    TempDir dir;
    const std::string headerFile = dir / "headers";
    const std::string bodyFile = dir / "body";
    // The line feed before the code puts it on a last line of its own, so it can be found even if
    // other output comes first.
    std::vector<std::string> args = {"-sS", "--max-time", std::to_string(seconds), "-D", headerFile, "-o", bodyFile,
                                     "-w", "\n%{http_code}"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    HttpReply reply;
    std::string output;
    // The process gets 5 s more than curl itself, so curl's own time limit strikes first and its
    // message can be reported.
    const int code = RunProcess("/usr/bin/curl", args, output, {}, seconds + 5.0);
    const size_t lastLine = output.rfind('\n');
    const std::string statusText = lastLine == std::string::npos ? output : output.substr(lastLine + 1);
    reply.status = code == 0 ? std::atoi(statusText.c_str()) : 0;
    if (code != 0) reply.error = "curl exit " + std::to_string(code) + ": " + output;
    reply.body = ReadFile(bodyFile);
    std::istringstream headers(ReadFile(headerFile));
    for (std::string line; std::getline(headers, line);) {
        // Header lines end in CR LF and getline removes only the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t colon = line.find(':');
        // Skips the status line, such as "HTTP/1.1 200 OK", and the blank line that ends the head.
        if (colon == std::string::npos) continue;
        size_t value = colon + 1;
        while (value < line.size() && line[value] == ' ') ++value;
        // Header names are case-insensitive in HTTP, so they are stored in lower case. If a header
        // is repeated, the last value wins.
        reply.headers[Lower(line.substr(0, colon))] = line.substr(value);
    }
    return reply;
}

// Sends one request and leaves the connection open until the destructor, so a server can be tested
// with an idle client attached. The status is set only after a complete reply; the early returns
// leave it untouched.
KeepAliveClient::KeepAliveClient(uint16_t port, const std::string& path) {
    m_Fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (m_Fd < 0) return;
    const sockaddr_in address = Loopback(port);
    if (::connect(m_Fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) return;
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: keep-alive\r\n\r\n";
    if (::send(m_Fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) return;
    // Read the head, then as many body bytes as it announces; at most 5 s.
    std::string received;
    size_t headEnd = std::string::npos;
    size_t total = std::string::npos;
    for (int waited = 0; waited < 50 && (total == std::string::npos || received.size() < total); ++waited) {
        pollfd pfd{m_Fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char buffer[4096];
        const ssize_t n = ::recv(m_Fd, buffer, sizeof(buffer), 0);
        if (n <= 0) break;
        received.append(buffer, static_cast<size_t>(n));
        // The search runs over everything received so far, because the blank line may be split
        // between two reads.
        if (headEnd == std::string::npos && (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
            const std::string head = Lower(received.substr(0, headEnd));
            const size_t length = head.find("content-length:");
            // The total is the head, its four closing characters and the announced body: a head of
            // 120 bytes and a length of 30 give 154. The 15 is the length of "content-length:".
            // Without that header the body counts as empty.
            total = headEnd + 4 + (length == std::string::npos ? 0 : std::stoul(head.substr(length + 15)));
        }
    }
    if (total != std::string::npos && received.size() >= total && received.rfind("HTTP/1.1 ", 0) == 0) {
        // The code starts after the nine characters of "HTTP/1.1 ", and atoi stops at the space
        // behind it.
        m_Status = std::atoi(received.c_str() + 9);
    }
}

KeepAliveClient::~KeepAliveClient() {
    if (m_Fd >= 0) ::close(m_Fd);
}

std::string WriteTemp(const std::string& dir, const std::string& name, const std::string& text) {
    const std::string path = dir + "/" + name;
    WriteTextFile(path, text);
    return path;
}

// The file name is passed as "$0" and not pasted into the command, so the shell does not interpret
// its characters. "exec" makes the exit code that of promtool itself.
int RunPromtool(const std::string& metricsFile, std::string& output) {
    // promtool reads the exposition from its standard input.
    const int code = RunProcess("/bin/sh", {"-c", "exec /usr/bin/promtool check metrics < \"$0\"", metricsFile}, output);
    // Exit code 3 is "lint findings"; a parse error is another code.
    if (code != 3) return code;
    // These families report milliseconds on purpose, and promtool's lint prefers seconds. Only
    // this exact remark on these three names is accepted; a new millisecond family has to be added
    // here.
    static const char* const kMillisecondFamilies[] = {"nyra_frame_busy_milliseconds", "nyra_frame_period_milliseconds",
                                                       "nyra_net_peer_ping_milliseconds"};
    std::istringstream lines(output);
    std::string line;
    bool others = false;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        const bool expected = std::any_of(std::begin(kMillisecondFamilies), std::end(kMillisecondFamilies), [&](const char* name) {
            return line == std::string(name) + " use base unit \"seconds\" instead of \"milliseconds\"";
        });
        others = others || !expected;
    }
    // One unexpected line is enough to return the original code 3.
    return others ? code : 0;
}

// The first argument picks the script's mode, "schema" or "parse"; the files follow.
int RunHealthPeer(const std::vector<std::string>& args, std::string& output) {
    std::vector<std::string> all = {std::string(NYRA_TEST_SOURCE_DIR) + "/health/health_peer.py"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProcess("/usr/bin/python3", all, output);
}

std::string StatusSchemaPath() { return std::string(NYRA_TEST_SOURCE_DIR) + "/health/status.schema.json"; }

// The goldens and many expected texts are built from these values, so a change here means changing
// those too. Tests pass 100.5 as the clock for a fresh snapshot, 0.5 s after publishedAt.
app::HealthSnapshot LocalSnapshot() {
    app::HealthSnapshot s;
    s.version = "1.2.0";
    s.buildConfig = "Shipping";
    s.platform = "Linux x64";
    s.role = "none";
    s.project = "Sample";
    s.pid = 4242;
    s.headless = true;
    s.publishedAt = 100.0;
    s.uptimeSec = 12.5;
    s.frames = 750;
    s.ticks = 748;
    s.fixedDtSec = 1.0 / 60.0;
    s.frameBusyMsAvg = 0.25;
    s.frameBusyMsMax = 1.5;
    s.framePeriodMsAvg = 16.75;
    s.residentBytes = 52428800;
    return s;
}

// Starts from the local snapshot and adds the networking figures, so the process and loop figures
// are the same in both.
app::HealthSnapshot ServerSnapshot() {
    app::HealthSnapshot s = LocalSnapshot();
    s.role = "server";
    s.project = "Arena";
    s.gameModule = "Kinetry";
    s.netEnabled = true;
    s.listening = true;
    s.port = 7777;
    // Agrees with the two peers below, but is a separate figure: a test that clears the peers
    // still reports two connections.
    s.connections = 2;
    s.maxConnections = 16;
    s.snapshotRate = 20;
    s.replicationDelta = true;
    s.encrypted = true;
    s.sessionGeneration = 3;
    s.serverKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
    s.bytesSent = 123456;
    s.bytesReceived = 65432;
    s.datagramsSent = 1000;
    s.datagramsReceived = 990;
    s.sendFailures = 1;
    s.rejectedDatagrams = 2;
    s.resends = 5;
    s.snapshotsOut = 40;
    s.deltasOut = 80;
    s.replicationBytesOut = 20480;
    s.peers = {{1, 1, 12.5f}, {2, 2, 40.25f}};
    return s;
}

} // namespace nyra::test
