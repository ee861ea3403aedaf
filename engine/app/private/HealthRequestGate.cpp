/*
 * Collects request bytes from client sockets on one polling thread and passes a connection to a
 * worker thread once Complete accepts what has arrived. A socket travels from Admit through
 * m_Incoming into m_Waiting, then through m_Queue to a worker, and a kept-alive one returns to
 * m_Incoming. m_Mutex guards m_Incoming, m_Queue and m_Stopping, while m_Waiting belongs to the
 * gate thread and needs no lock. Entries hold plain descriptors, so the step that drops one must
 * also close it. Start has to come before Admit, which closes sockets while there is no gate
 * thread.
 */
#include "app/private/HealthRequestGate.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "app/private/HttpRequestHead.h"
#include "core/Clock.h"

namespace nyra::app {
namespace {

void CloseSocket(int socket) {
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
}

// The announced body length of a request head, 0 without one.
size_t ContentLength(const std::string& head) {
    const std::optional<std::string> value = RequestHeader(head, "Content-Length");
    // Text without leading digits parses as 0 and so counts as no body.
    return value ? static_cast<size_t>(std::strtoull(value->c_str(), nullptr, 10)) : 0;
}

} // namespace

HealthRequestGate::HealthRequestGate(Limits limits, Answer answer) : m_Limits(limits), m_Answer(std::move(answer)) {}

// A std::thread destroyed while still joinable ends the process, so the threads are joined here.
HealthRequestGate::~HealthRequestGate() { Stop(); }

bool HealthRequestGate::Start() {
    if (m_Gate.joinable()) return true;
    m_WakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_WakeFd < 0) return false;
    {
        // Cleared before the threads exist; a flag left set by an earlier Stop would make Run and
        // Work return at once.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = false;
    }
    m_Gate = std::thread([this] { Run(); });
    for (size_t i = 0; i < m_Limits.workers; ++i) m_Workers.emplace_back([this] { Work(); });
    return true;
}

void HealthRequestGate::Admit(int socket) {
    Waiting waiting;
    waiting.socket = socket;
    waiting.since = core::GetTimeSeconds();
    waiting.deadline = waiting.since + m_Limits.headSeconds;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Tested under the same lock that Stop takes to set the flag, so a socket is either closed
        // here or lands in m_Incoming, which Stop empties.
        if (m_Stopping || !m_Gate.joinable()) {
            CloseSocket(socket);
            return;
        }
        m_Incoming.push_back(std::move(waiting));
    }
    Wake();
}

void HealthRequestGate::Stop() {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Stopping = true;
    }
    // Workers sleep on m_Ready and the gate thread sleeps in poll, so each needs its own wake-up
    // before the joins.
    m_Ready.notify_all();
    if (m_WakeFd >= 0) Wake();
    if (m_Gate.joinable()) m_Gate.join();
    for (std::thread& worker : m_Workers) worker.join();
    m_Workers.clear();
    // Only after the joins can nothing add to the lists any more. The gate may still have queued a
    // request after m_Stopping was set, and it is closed here.
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (Waiting& w : m_Incoming) CloseSocket(w.socket);
    for (Waiting& w : m_Queue) CloseSocket(w.socket);
    m_Incoming.clear();
    m_Queue.clear();
    if (m_WakeFd >= 0) ::close(m_WakeFd);
    m_WakeFd = -1;
}

void HealthRequestGate::Wake() {
    const uint64_t one = 1;
    // An eventfd adds up its writes, so several wakes before the next read merge into one. The
    // result can be ignored: a full counter means a wake is already pending.
    [[maybe_unused]] const ssize_t n = ::write(m_WakeFd, &one, sizeof one);
}

bool HealthRequestGate::Complete(const std::string& received) const {
    const size_t headEnd = received.find("\r\n\r\n");
    if (headEnd == std::string::npos) return received.size() >= m_Limits.maxHeadBytes;
    const std::string head = received.substr(0, headEnd + 2);
    // Example: with headEnd at 60 and an announced body of 5, the request is whole at 60 + 4 + 5 =
    // 69 bytes.
    const size_t body = ContentLength(head);
    // A body over the limit is refused from the head alone; a client that asked to hear first
    // (Expect: 100-continue) sends its body only after an answer, so it is answered now.
    return body > m_Limits.maxBodyBytes || received.size() >= headEnd + 4 + body || ExpectsContinue(head);
}

bool HealthRequestGate::ExpectsContinue(const std::string& head) {
    const std::optional<std::string> expect = RequestHeader(head, "Expect");
    // "100-continue" has 12 characters; the size test keeps the index below inside the literal.
    if (!expect || expect->size() != 12) return false;
    for (size_t i = 0; i < expect->size(); ++i)
        if (std::tolower(static_cast<unsigned char>((*expect)[i])) != "100-continue"[i]) return false;
    return true;
}

void HealthRequestGate::Enter(Waiting waiting) {
    // Bytes left over from a kept-alive connection may already form a whole request. Polling first
    // would wait for data the client has no reason to send.
    if (Complete(waiting.received)) {
        Hand(std::move(waiting));
        return;
    }
    m_Waiting.push_back(std::move(waiting));
    if (m_Waiting.size() <= m_Limits.maxWaiting) return;
    // Over the cap: the connection that has waited longest goes, so fresh probes get in.
    const auto oldest = std::min_element(m_Waiting.begin(), m_Waiting.end(),
                                         [](const Waiting& a, const Waiting& b) { return a.since < b.since; });
    CloseSocket(oldest->socket);
    m_Waiting.erase(oldest);
}

void HealthRequestGate::Hand(Waiting waiting) {
    {
        // Enter and Run must call this without holding m_Mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Queue.push_back(std::move(waiting));
    }
    m_Ready.notify_one();
}

void HealthRequestGate::Run() {
    std::vector<pollfd> fds;
    for (;;) {
        std::vector<Waiting> incoming;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopping) break;
            // Taking the whole batch by swap keeps the lock short and lets Enter run outside it,
            // since Enter may call Hand, which locks again.
            incoming.swap(m_Incoming);
        }
        for (Waiting& w : incoming) Enter(std::move(w));

        const double now = core::GetTimeSeconds();
        double next = -1.0;
        for (size_t i = 0; i < m_Waiting.size();) {
            if (m_Waiting[i].deadline <= now) {
                CloseSocket(m_Waiting[i].socket);
                // The last entry fills the gap and i stays put, so the entry moved in has its own
                // deadline checked next.
                m_Waiting[i] = std::move(m_Waiting.back());
                m_Waiting.pop_back();
                continue;
            }
            next = next < 0.0 ? m_Waiting[i].deadline : std::min(next, m_Waiting[i].deadline);
            ++i;
        }
        fds.assign(1, pollfd{m_WakeFd, POLLIN, 0});
        // Slot 0 is the wake descriptor, so fds[i] belongs to m_Waiting[i - 1]. The removal loop
        // below depends on this match.
        for (const Waiting& w : m_Waiting) fds.push_back(pollfd{w.socket, POLLIN, 0});
        // Asleep until a connection sends, one is admitted, or the nearest deadline passes.
        const int timeout = next < 0.0 ? -1 : static_cast<int>((next - now) * 1000.0) + 1;
        // The extra millisecond in the timeout rounds up: 0.4 ms left gives 0 + 1 = 1, where a
        // plain 0 would spin until the deadline.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) break;
        if (fds[0].revents != 0) {
            uint64_t count = 0;
            // Reading resets the counter; otherwise poll would return at once forever. The lists
            // are looked at again at the top of the loop, after this read.
            [[maybe_unused]] const ssize_t n = ::read(m_WakeFd, &count, sizeof count);
        }
        // Walk backwards: entries leave by swapping with the last one.
        for (size_t i = fds.size() - 1; i >= 1; --i) {
            if (fds[i].revents == 0) continue;
            Waiting& w = m_Waiting[i - 1];
            // Incomplete means below the head and body limits, so this stays bounded too.
            char buffer[4096];
            // One read per turn keeps a busy client from holding up the others; bytes still unread
            // make the next poll return again.
            const ssize_t n = ::recv(w.socket, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
            const bool closed = n <= 0;
            if (!closed) w.received.append(buffer, static_cast<size_t>(n));
            if (closed || Complete(w.received)) {
                if (closed) {
                    CloseSocket(w.socket);
                } else {
                    Hand(std::move(w));
                }
                // The entry moved in had a higher index and was already handled this turn, so
                // lower indexes still match fds.
                w = std::move(m_Waiting.back());
                m_Waiting.pop_back();
            }
        }
    }
    for (Waiting& w : m_Waiting) CloseSocket(w.socket);
    m_Waiting.clear();
}

void HealthRequestGate::Work() {
    for (;;) {
        Waiting request;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Ready.wait(lock, [this] { return m_Stopping || !m_Queue.empty(); });
            // Checked before the queue, so requests still queued at a stop go unanswered and Stop
            // closes them.
            if (m_Stopping) return;
            request = std::move(m_Queue.front());
            m_Queue.pop_front();
        }
        std::string unread;
        // Called without the lock, so with more than one worker m_Answer can run on several
        // threads at once.
        if (!m_Answer(request.socket, std::move(request.received), unread)) {
            CloseSocket(request.socket);
            continue;
        }
        // Kept alive: back to the gate until the next request has arrived.
        Waiting next;
        next.socket = request.socket;
        // Bytes read past the answered request begin the next one; dropping them would lose a
        // pipelined request.
        next.received = std::move(unread);
        next.since = core::GetTimeSeconds();
        next.deadline = next.since + m_Limits.keepAliveSeconds;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            if (m_Stopping) {
                CloseSocket(next.socket);
                return;
            }
            m_Incoming.push_back(std::move(next));
        }
        // The descriptor is still open here, because Stop closes it only after joining the
        // workers.
        Wake();
    }
}

} // namespace nyra::app
