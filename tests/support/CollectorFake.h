// A stand-in for an HTTP collector or REST back end on 127.0.0.1 with an ephemeral port: it
// records every request's bytes as they arrived and answers from a script, of status codes or
// of whole replies (status, body, content type). Plain sockets, so nothing of the engine's
// HTTP library sits on both sides. One connection at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nyra::test {

class CollectorFake {
public:
    struct Request {
        std::string method;
        std::string target;      // as sent, query included
        std::string contentType; // the Content-Type header's value
        std::string headers;     // the header block as sent
        std::string body;

        std::string Path() const { return target.substr(0, target.find('?')); }
        // The text after "?", "" without a query.
        std::string Query() const;
        bool HasHeader(const std::string& name) const;
        // The header's value (name compared without case), "" when absent.
        std::string Header(const std::string& name) const;
    };

    struct Reply {
        int status = 200; // 0: never answer; the connection is held until the client gives up
        std::string body;
        std::string contentType = "application/json";
        // > 0: the reply leaves one byte at a time, this many milliseconds apart.
        int dripMs = 0;
        // Non-empty: instead of the reply, this head and then `floodFill` over and over, up to
        // `floodBytes` in all or until the client stops reading (a reply without end).
        std::string floodHead{};
        std::string floodFill{};
        uint64_t floodBytes = 0;
    };

    // Answers the n-th request with statuses[n], and every later one with the last status.
    explicit CollectorFake(std::vector<int> statuses = {201});
    struct Script {
        std::vector<Reply> replies;
    };

    // Answers the n-th request with script.replies[n], and every later one with the last reply.
    explicit CollectorFake(Script script);
    ~CollectorFake();
    CollectorFake(const CollectorFake&) = delete;
    CollectorFake& operator=(const CollectorFake&) = delete;

    uint16_t Port() const { return m_Port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
    std::vector<Request> Requests() const;
    // Bytes of replies sent so far (every connection).
    uint64_t BytesSent() const { return m_BytesSent.load(); }

    // A port on 127.0.0.1 where nothing listens (a connection is refused).
    static uint16_t UnusedPort();

private:
    void Serve();
    void Answer(int client);
    // Sends while the client reads; false once it stopped (or the fake is stopping).
    bool SendAll(int client, const char* data, size_t size);

    void Start();

    std::vector<Reply> m_Script;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint64_t> m_BytesSent{0};
    mutable std::mutex m_Mutex;
    std::vector<Request> m_Requests;
    std::thread m_Thread;
};

} // namespace nyra::test
