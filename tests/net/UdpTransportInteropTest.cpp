// The transport against an outside peer: a Python client and server on python3-nacl, written
// from the protocol's description and sharing no code with the engine.
#include "net/UdpTransport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport.h"

namespace nyra::net {
namespace {

const std::string kPeer = std::string(NYRA_TEST_SOURCE_DIR) + "/peer/nacl_peer.py";

bool PythonNaclAvailable() { return std::system("/usr/bin/python3 -c 'import nacl.bindings' 2>/dev/null") == 0; }

// The peer as a child process whose standard output we read.
class PeerProcess {
public:
    explicit PeerProcess(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        m_Pid = ::fork();
        if (m_Pid == 0) {
            ::dup2(pipeFds[1], STDOUT_FILENO);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>("/usr/bin/python3"));
            argv.push_back(const_cast<char*>(kPeer.c_str()));
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv("/usr/bin/python3", argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        m_Out = pipeFds[0];
    }
    ~PeerProcess() {
        if (m_Pid > 0 && !m_Exited) {
            ::kill(m_Pid, SIGKILL);
            ::waitpid(m_Pid, nullptr, 0);
        }
        if (m_Out >= 0) ::close(m_Out);
    }

    // Reads up to the next line feed, waiting at most `waitMs` for the output.
    std::string ReadLine(int waitMs = 10000) {
        std::string line;
        char c = 0;
        while (true) {
            pollfd p{m_Out, POLLIN, 0};
            if (::poll(&p, 1, waitMs) <= 0 || ::read(m_Out, &c, 1) != 1 || c == '\n') break;
            line += c;
        }
        return line;
    }
    // True once the child has exited; its exit code is then ExitCode().
    bool Exited() {
        if (m_Exited) return true;
        int status = 0;
        if (::waitpid(m_Pid, &status, WNOHANG) == m_Pid) {
            m_Exited = true;
            m_ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return m_Exited;
    }
    int ExitCode() const { return m_ExitCode; }

private:
    pid_t m_Pid = -1;
    int m_Out = -1;
    bool m_Exited = false;
    int m_ExitCode = -1;
};

std::string FlippedCount(const std::string& line) {
    const auto at = line.find("flipped=");
    return at == std::string::npos ? "" : line.substr(at + 8);
}

std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(UdpTransportInterop, PythonClientHandshakesWithOurServer) {
    if (!PythonNaclAvailable()) GTEST_SKIP() << "/usr/bin/python3 with nacl (python3-nacl) is missing";
    nyra::test::LogCapture log;
    UdpTransport server;
    server.SetServerIdentity(ServerIdentity::Generate());
    ASSERT_TRUE(server.Listen(0));
    PeerProcess peer({"client", std::to_string(server.GetLocalPort()),
                      BytesToHex(server.GetPublicKey().data(), 32)});

    std::vector<TransportMessage> received;
    // Bounded: the peer gives up after 10 s of silence on its own.
    for (int round = 0; round < 4000 && !peer.Exited(); ++round) {
        server.Update(0.005);
        for (auto& m : server.Poll()) {
            if (m.data == Text("hello from python")) {
                const auto echo = Text("echo:hello from python");
                server.Send(m.connection, echo.data(), echo.size(), true);
            }
            received.push_back(std::move(m));
        }
        ::usleep(2000);
    }
    const std::string line = peer.ReadLine();
    ASSERT_TRUE(peer.Exited());
    EXPECT_EQ(peer.ExitCode(), 0) << line;
    EXPECT_EQ(line.rfind("OK", 0), 0u) << line;
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, Text("hello from python"));
    EXPECT_TRUE(log.Contains("New UDP peer: connection 1 (secure session established)"));
    // Every corrupted copy was refused; the genuine datagram was the only one taken.
    EXPECT_EQ(std::to_string(server.GetRejectedDatagrams()), FlippedCount(line));
}

TEST(UdpTransportInterop, OurClientHandshakesWithAPythonServer) {
    if (!PythonNaclAvailable()) GTEST_SKIP() << "/usr/bin/python3 with nacl (python3-nacl) is missing";
    nyra::test::LogCapture log;
    std::array<uint8_t, 32> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<uint8_t>(0xA0 + i);
    PeerProcess peer({"server", BytesToHex(seed.data(), seed.size())});
    const std::string first = peer.ReadLine();
    ASSERT_EQ(first.rfind("PORT ", 0), 0u) << first;
    const uint16_t port = static_cast<uint16_t>(std::stoi(first.substr(5)));

    UdpTransport client;
    // The Python server derives its key from the seed on its own: pinning checks both agree.
    client.PinServerKey(ServerIdentity::FromSeed(seed).publicKey);
    ASSERT_TRUE(client.Connect("127.0.0.1", port));
    const auto hello = Text("hello from engine");
    client.Send(1, hello.data(), hello.size(), true);

    std::vector<TransportMessage> received;
    for (int round = 0; round < 4000 && !peer.Exited(); ++round) {
        client.Update(0.005);
        for (auto& m : client.Poll()) received.push_back(std::move(m));
        ::usleep(2000);
    }
    const std::string line = peer.ReadLine();
    ASSERT_TRUE(peer.Exited());
    EXPECT_EQ(peer.ExitCode(), 0) << line;
    EXPECT_EQ(line.rfind("OK", 0), 0u) << line;
    EXPECT_TRUE(log.Contains("(pinned, authenticated)"));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].data, Text("echo:hello from engine"));
    EXPECT_EQ(std::to_string(client.GetRejectedDatagrams()), FlippedCount(line));
}

} // namespace
} // namespace nyra::net
