// A stand-in for an HTTP collector on 127.0.0.1 with an ephemeral port: it records every
// request's bytes as they arrived and answers from a script of status codes. Plain sockets,
// so nothing of the engine's HTTP library sits on both sides.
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
    };

    // Answers the n-th request with statuses[n], and every later one with the last status.
    explicit CollectorFake(std::vector<int> statuses = {201});
    ~CollectorFake();
    CollectorFake(const CollectorFake&) = delete;
    CollectorFake& operator=(const CollectorFake&) = delete;

    uint16_t Port() const { return m_Port; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_Port) + path; }
    std::vector<Request> Requests() const;

    // A port on 127.0.0.1 where nothing listens (a connection is refused).
    static uint16_t UnusedPort();

private:
    void Serve();
    void Answer(int client);

    std::vector<int> m_Statuses;
    int m_Listener = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Stop{false};
    mutable std::mutex m_Mutex;
    std::vector<Request> m_Requests;
    std::thread m_Thread;
};

} // namespace nyra::test
