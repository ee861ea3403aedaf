// The health server's connection handling: no connection reaches a request worker before its
// whole request (head, and the small body it announces) has arrived. Until then connections
// wait in the gate, one thread that polls them all, each with a deadline from its arrival (or
// from its last answer, for a kept-alive one); a connection past its deadline, or the oldest
// ones beyond a cap, are closed. So clients that send a byte now and then, or connect and say
// nothing, never hold the workers that answer probes. A request whose client waits to be told
// before it sends its body (Expect: 100-continue) goes to a worker at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nyra::app {

class HealthRequestGate {
public:
    struct Limits {
        size_t workers = 2;
        double headSeconds = 2.0;      // a new connection's time to send its request
        double keepAliveSeconds = 1.0; // a kept-alive connection's time to send the next one
        size_t maxHeadBytes = 16384;   // a longer head goes to a worker as it is (refused there)
        size_t maxBodyBytes = 1024;    // a larger announced body is not waited for
        size_t maxWaiting = 256;       // connections held in the gate; the oldest beyond are closed
    };
    // Answers the request in `received` on `socket` (a worker thread); returns true to keep
    // the connection open, with the bytes behind the request in `unread`.
    using Answer = std::function<bool(int socket, std::string received, std::string& unread)>;

    HealthRequestGate(Limits limits, Answer answer);
    // Stops.
    ~HealthRequestGate();
    HealthRequestGate(const HealthRequestGate&) = delete;
    HealthRequestGate& operator=(const HealthRequestGate&) = delete;

    // Starts the gate thread and the workers; again after Stop. False when the wake-up
    // descriptor cannot be made (the caller then closes what it would admit).
    bool Start();
    // Takes over an accepted socket (closes it when stopped). Any thread.
    void Admit(int socket);
    // Closes every connection waiting or queued, lets the workers finish the answers under way
    // and joins every thread. Safe when not started.
    void Stop();

    // The head (request line and headers) carries "Expect: 100-continue" (any case).
    static bool ExpectsContinue(const std::string& head);

private:
    struct Waiting {
        int socket = -1;
        std::string received;
        double deadline = 0.0; // monotonic seconds
        double since = 0.0;
    };

    void Run();
    void Work();
    // True when `received` holds a whole request (or more than the gate waits for).
    bool Complete(const std::string& received) const;
    void Enter(Waiting waiting); // gate thread
    void Hand(Waiting waiting);  // to the workers
    void Wake();

    Limits m_Limits;
    Answer m_Answer;
    int m_WakeFd = -1;

    std::mutex m_Mutex;
    std::condition_variable m_Ready;
    bool m_Stopping = false;
    std::vector<Waiting> m_Incoming; // admitted or returned, not yet seen by the gate thread
    std::deque<Waiting> m_Queue;     // whole requests for the workers

    std::vector<Waiting> m_Waiting; // gate thread only
    std::thread m_Gate;
    std::vector<std::thread> m_Workers;
};

} // namespace nyra::app
