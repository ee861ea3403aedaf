#include "core/JobSystem.h"

#include <charconv>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "core/Thread.h"

namespace nyra::core {

namespace {

constexpr auto kIdleWait = std::chrono::microseconds(100);
// Rounds a worker keeps looking after its last job or a wake-up before it sleeps (some tens
// of microseconds): a burst of submits then finds a worker awake and needs no system call.
constexpr int kSearchRounds = 64;

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 8; ++i) __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Guards a job queue. Its holders only push or pop, so waiting in the kernel would cost far
// more than the wait itself; after a short spin it yields, in case the holder was preempted.
class QueueMutex {
public:
    void lock() {
        for (int spins = 0; m_Locked.exchange(true, std::memory_order_acquire);) {
            while (m_Locked.load(std::memory_order_relaxed)) {
                if (++spins < 64) {
                    CpuRelax();
                } else {
                    std::this_thread::yield();
                }
            }
        }
    }
    // Looks before it writes, so that thieves polling a busy queue do not pull its line away
    // from the holder.
    bool try_lock() {
        return !m_Locked.load(std::memory_order_relaxed) && !m_Locked.exchange(true, std::memory_order_acquire);
    }
    void unlock() { m_Locked.store(false, std::memory_order_release); }

private:
    std::atomic<bool> m_Locked{false};
};

// Which pool the current thread works for, and its queue there. Kept per pool so a worker of
// one pool that submits to another uses that pool's queue 0.
thread_local const JobSystem* t_Pool = nullptr;
thread_local unsigned t_QueueIndex = 0;

} // namespace

struct JobSystem::Job {
    std::function<void()> body;
    JobCounterPtr counter;
    JobCounterPtr dependency;

    bool IsReady() const { return !dependency || dependency->IsDone(); }
};

// Each queue sits on its own cache lines so that owners and thieves of different queues do
// not share a line.
struct alignas(128) JobSystem::JobQueue {
    QueueMutex mutex;
    std::deque<Job> jobs;
    // The number of jobs, written under the mutex and read without it, so that a search
    // passes over empty queues without locking them. A stale read only delays a job to the
    // next look.
    std::atomic<uint32_t> size{0};
};

// Where one worker sleeps. Own mutex and condition per worker: the many short idle waits of
// the workers do not contend with each other.
struct alignas(64) JobSystem::WorkerSlot {
    std::mutex mutex;
    std::condition_variable wake;
    bool signalled = false;  // under mutex
    std::atomic<bool> sleeping{false};
};

JobSystem& JobSystem::Get() {
    static JobSystem instance;
    return instance;
}

JobSystem::JobSystem() = default;

JobSystem::~JobSystem() { Stop(); }

unsigned JobSystem::DefaultWorkerCount(unsigned hardwareThreads) {
    return hardwareThreads > 1 ? hardwareThreads - 1 : 1;
}

unsigned JobSystem::ChooseWorkerCount(const CommandLine& commandLine, bool dedicatedServer,
                                      unsigned hardwareThreads) {
    if (const std::optional<std::string> raw = commandLine.GetValue("workers")) {
        // Only a whole decimal number counts; anything else reads as 0 and is out of range.
        long long value = 0;
        const char* begin = raw->data();
        const char* end = begin + raw->size();
        const auto [ptr, ec] = std::from_chars(begin, end, value);
        if (ec != std::errc() || ptr != end) value = 0;
        if (value >= 1 && value <= 64) return static_cast<unsigned>(value);
        LogApp.Warn("--workers={} out of range (1..64); using default", *raw);
    }
    if (dedicatedServer) return std::min(4u, DefaultWorkerCount(hardwareThreads));
    return 0;
}

void JobSystem::Start(unsigned workerCount) {
    if (m_Started.load(std::memory_order_acquire)) return;
    const unsigned wanted = workerCount != 0 ? workerCount : DefaultWorkerCount(std::thread::hardware_concurrency());

    m_Queues.clear();
    m_Slots.clear();
    for (unsigned i = 0; i <= wanted; ++i) m_Queues.push_back(std::make_unique<JobQueue>());
    for (unsigned i = 0; i < wanted; ++i) m_Slots.push_back(std::make_unique<WorkerSlot>());
    m_Running.store(true, std::memory_order_release);

    m_Workers.reserve(wanted);
    for (unsigned i = 1; i <= wanted; ++i) {
        try {
            m_Workers.emplace_back([this, i] { WorkerMain(i); });
        } catch (const std::system_error& e) {
            LogJobs.Warn("Cannot start worker {} ({}); running with {} workers", i, e.what(), i - 1);
            break;
        }
    }
    if (m_Workers.empty()) {
        LogJobs.Error("No worker thread could be started; jobs run on the submitting thread");
        m_Running.store(false, std::memory_order_release);
        m_Queues.clear();
        m_Slots.clear();
        return;
    }
    // Queues and slots of workers that never started stay idle: nothing submits to those
    // queues, thieves merely look at them, and nobody sleeps in those slots.
    m_WorkerCount = static_cast<unsigned>(m_Workers.size());
    t_Pool = this;
    t_QueueIndex = 0;
    m_Started.store(true, std::memory_order_release);
}

void JobSystem::Stop() {
    if (!m_Started.load(std::memory_order_acquire)) return;
    if (t_Pool == this && t_QueueIndex != 0) {
        LogJobs.Error("JobSystem::Stop called from worker {}; ignored", t_QueueIndex);
        return;
    }
    m_Running.store(false, std::memory_order_seq_cst);
    for (const auto& slot : m_Slots) {
        // Under the slot's mutex, so the wake cannot fall between a sleeper's test of the
        // running flag and its wait.
        { std::lock_guard lock(slot->mutex); }
        slot->wake.notify_all();
    }
    for (std::thread& worker : m_Workers) worker.join();
    m_Workers.clear();
    m_Started.store(false, std::memory_order_release);
    // Jobs left now wait on dependencies that never completed; they are dropped unrun.
    m_Queues.clear();
    m_Slots.clear();
    m_WorkerCount = 0;
}

unsigned JobSystem::CurrentQueueIndex() const {
    return t_Pool == this ? t_QueueIndex : 0;
}

JobCounterPtr JobSystem::Submit(std::function<void()> body, JobCounterPtr dependency) {
    Job job{std::move(body), std::make_shared<JobCounter>(1), std::move(dependency)};
    JobCounterPtr counter = job.counter;
    if (!m_Started.load(std::memory_order_acquire)) {
        if (job.IsReady()) {
            RunJob(job);
        } else {
            LogJobs.Warn("Job refused: the job system is not running and its dependency is still pending");
        }
        return counter;
    }
    JobQueue& queue = *m_Queues[CurrentQueueIndex()];
    {
        std::lock_guard lock(queue.mutex);
        queue.jobs.push_back(std::move(job));
        queue.size.store(static_cast<uint32_t>(queue.jobs.size()), std::memory_order_release);
    }
    WakeOneWorker();
    return counter;
}

void JobSystem::WakeOneWorker() {
    m_WakeSequence.fetch_add(1, std::memory_order_seq_cst);
    // A searching worker will find the job; wake a sleeper only when nobody is looking.
    if (m_Searching.load(std::memory_order_seq_cst) != 0) return;
    const size_t n = m_Slots.size();
    const size_t first = m_NextWake.fetch_add(1, std::memory_order_relaxed);
    for (size_t step = 0; step < n; ++step) {
        WorkerSlot& slot = *m_Slots[(first + step) % n];
        if (!slot.sleeping.load(std::memory_order_seq_cst)) continue;
        {
            // The sleeper holds the mutex from announcing its sleep until it waits, so this
            // signal cannot get lost in between.
            std::lock_guard lock(slot.mutex);
            slot.signalled = true;
        }
        slot.wake.notify_one();
        return;
    }
}

bool JobSystem::TakeRunnable(JobQueue& queue, bool newestFirst, bool skipIfBusy, Job& out) {
    if (queue.size.load(std::memory_order_acquire) == 0) return false;
    std::unique_lock lock(queue.mutex, std::defer_lock);
    if (skipIfBusy) {
        if (!lock.try_lock()) return false;
    } else {
        lock.lock();
    }
    std::deque<Job>& jobs = queue.jobs;
    const auto taken = [&] {
        queue.size.store(static_cast<uint32_t>(jobs.size()), std::memory_order_release);
        return true;
    };
    // A job whose dependency is pending keeps its place; the next one in this queue's order
    // may run instead, so a blocked job never hides runnable ones behind it.
    if (newestFirst) {
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
            if (!it->IsReady()) continue;
            out = std::move(*it);
            jobs.erase(std::next(it).base());
            return taken();
        }
    } else {
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if (!it->IsReady()) continue;
            out = std::move(*it);
            jobs.erase(it);
            return taken();
        }
    }
    return false;
}

void JobSystem::RunJob(Job& job) {
    // The body runs with no lock held, so it may submit, wait or take long without holding up
    // the queue it came from.
    try {
        if (job.body) job.body();
    } catch (const std::exception& e) {
        LogJobs.Error("Job threw an exception: {}", e.what());
    } catch (...) {
        LogJobs.Error("Job threw an unknown exception");
    }
    // Release: whoever sees the count reach 0 also sees what the body wrote.
    job.counter->count.fetch_sub(1, std::memory_order_acq_rel);
}

bool JobSystem::TryTake(unsigned queueIndex, bool skipBusyQueues, Job& out) {
    if (!m_Started.load(std::memory_order_acquire)) return false;
    const size_t n = m_Queues.size();
    if (queueIndex >= n) return false;
    if (TakeRunnable(*m_Queues[queueIndex], true, false, out)) return true;
    for (size_t step = 1; step < n; ++step) {
        if (TakeRunnable(*m_Queues[(queueIndex + step) % n], false, skipBusyQueues, out)) return true;
    }
    return false;
}

bool JobSystem::AnyQueued() const {
    for (const auto& queue : m_Queues) {
        if (queue->size.load(std::memory_order_relaxed) != 0) return true;
    }
    return false;
}

bool JobSystem::TryRunOne(unsigned queueIndex) {
    // Every queue is looked at, busy or not: a false result means nothing could run.
    Job job;
    if (!TryTake(queueIndex, false, job)) return false;
    RunJob(job);
    return true;
}

bool JobSystem::Wait(const JobCounterPtr& counter) {
    if (!counter) return true;
    const unsigned index = CurrentQueueIndex();
    while (!counter->IsDone()) {
        if (TryRunOne(index)) continue;
        if (counter->IsDone()) break;
        if (!m_Started.load(std::memory_order_acquire)) {
            // Stopped: whatever is still pending was dropped or refused and will never run.
            LogJobs.Warn("Wait on a job that can no longer run (the job system is stopped)");
            return false;
        }
        // The awaited job runs on another thread: pause briefly, then let others run.
        CpuRelax();
        if (!counter->IsDone()) std::this_thread::yield();
    }
    return true;
}

void JobSystem::WorkerMain(unsigned index) {
    t_Pool = this;
    t_QueueIndex = index;
    SetCurrentThreadName(fmt::format("Worker {}", index));
    // A stack overflow in a job still reaches the crash handler.
    PrepareSignalStack();
    WorkerSlot& slot = *m_Slots[index - 1];

    // Search a while after a job or a wake-up; after a plain timeout look once and sleep
    // again, so an idle pool costs one look per 100 us per worker.
    bool search = true;
    Job job;
    while (m_Running.load(std::memory_order_acquire)) {
        // Read the sequence before looking for work: a job submitted after the look then
        // shows as a changed sequence and the worker does not go to sleep on it.
        const uint64_t seen = m_WakeSequence.load(std::memory_order_seq_cst);
        // A worker skips queues that are busy at the moment; it looks again soon enough.
        bool found = TryTake(index, true, job);
        if (!found && search) {
            m_Searching.fetch_add(1, std::memory_order_seq_cst);
            for (int round = 0; round < kSearchRounds && !found; ++round) {
                if (!m_Running.load(std::memory_order_acquire)) break;
                CpuRelax();
                found = TryTake(index, true, job);
            }
            m_Searching.fetch_sub(1, std::memory_order_seq_cst);
        }
        if (found) {
            // More work waiting: make sure someone searches for it while this worker is busy.
            if (AnyQueued()) WakeOneWorker();
            RunJob(job);
            job = Job{};
            search = true;
            continue;
        }
        std::unique_lock lock(slot.mutex);
        slot.sleeping.store(true, std::memory_order_seq_cst);
        if (m_WakeSequence.load(std::memory_order_seq_cst) != seen) {
            // A submit raced the look above: look again instead of sleeping.
            search = true;
        } else {
            // Only a wake-up or Stop ends the wait early; after a timeout the worker looks
            // once more, which is how blocked jobs get their dependencies re-examined.
            slot.wake.wait_for(lock, kIdleWait, [&] {
                return slot.signalled || !m_Running.load(std::memory_order_seq_cst);
            });
            search = slot.signalled;
        }
        slot.signalled = false;
        slot.sleeping.store(false, std::memory_order_seq_cst);
        lock.unlock();
    }
    // Drain: run whatever can still run, here and by stealing, before the pool drops the rest.
    while (TryRunOne(index)) {
    }
}

} // namespace nyra::core
