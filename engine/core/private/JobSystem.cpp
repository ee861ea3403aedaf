#include "core/JobSystem.h"

#include <charconv>
#include <chrono>
#include <deque>
#include <exception>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "core/Thread.h"

namespace nyra::core {

struct JobSystem::Job {
    std::function<void()> body;
    JobCounterPtr counter;
    JobCounterPtr dependency;

    bool IsReady() const { return !dependency || dependency->IsDone(); }
};

// Each queue sits on its own cache lines so that owners and thieves of different queues do
// not share a line.
struct alignas(128) JobSystem::JobQueue {
    std::mutex mutex;
    std::deque<Job> jobs;
};

namespace {

constexpr auto kIdleWait = std::chrono::microseconds(100);

// Which pool the current thread works for, and its queue there. Kept per pool so a worker of
// one pool that submits to another uses that pool's queue 0.
thread_local const JobSystem* t_Pool = nullptr;
thread_local unsigned t_QueueIndex = 0;

} // namespace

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
    for (unsigned i = 0; i <= wanted; ++i) m_Queues.push_back(std::make_unique<JobQueue>());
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
        return;
    }
    // Queues of workers that never started stay empty: nothing submits to them, and thieves
    // merely look at them.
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
    {
        // Under the wake mutex so that no worker sits between its check of the flag and its
        // wait when the broadcast goes out.
        std::lock_guard lock(m_WakeMutex);
        m_Running.store(false, std::memory_order_release);
    }
    m_WakeCv.notify_all();
    for (std::thread& worker : m_Workers) worker.join();
    m_Workers.clear();
    m_Started.store(false, std::memory_order_release);
    // Jobs left now wait on dependencies that never completed; they are dropped unrun.
    m_Queues.clear();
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
    }
    WakeOneWorker();
    return counter;
}

void JobSystem::WakeOneWorker() {
    m_WakeSequence.fetch_add(1, std::memory_order_seq_cst);
    if (m_Sleepers.load(std::memory_order_seq_cst) == 0) return;
    // Taking the mutex orders this wake after a sleeper's test of the sequence, so it cannot
    // fall between that test and the sleeper's wait.
    { std::lock_guard lock(m_WakeMutex); }
    m_WakeCv.notify_one();
}

bool JobSystem::TakeRunnable(JobQueue& queue, bool newestFirst, Job& out) {
    std::lock_guard lock(queue.mutex);
    std::deque<Job>& jobs = queue.jobs;
    if (jobs.empty()) return false;
    // A job whose dependency is pending keeps its place; the next one in this queue's order
    // may run instead, so a blocked job never hides runnable ones behind it.
    if (newestFirst) {
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) {
            if (!it->IsReady()) continue;
            out = std::move(*it);
            jobs.erase(std::next(it).base());
            return true;
        }
    } else {
        for (auto it = jobs.begin(); it != jobs.end(); ++it) {
            if (!it->IsReady()) continue;
            out = std::move(*it);
            jobs.erase(it);
            return true;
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

bool JobSystem::TryRunOne(unsigned queueIndex) {
    if (!m_Started.load(std::memory_order_acquire)) return false;
    const size_t n = m_Queues.size();
    if (queueIndex >= n) return false;
    Job job;
    bool found = TakeRunnable(*m_Queues[queueIndex], true, job);
    for (size_t step = 1; !found && step < n; ++step) {
        found = TakeRunnable(*m_Queues[(queueIndex + step) % n], false, job);
    }
    if (!found) return false;
    RunJob(job);
    return true;
}

bool JobSystem::Wait(const JobCounterPtr& counter) {
    if (!counter) return true;
    const unsigned index = CurrentQueueIndex();
    while (!counter->IsDone()) {
        if (TryRunOne(index)) continue;
        if (!m_Started.load(std::memory_order_acquire)) {
            // Stopped: whatever is still pending was dropped or refused and will never run.
            if (counter->IsDone()) return true;
            LogJobs.Warn("Wait on a job that can no longer run (the job system is stopped)");
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

void JobSystem::WorkerMain(unsigned index) {
    t_Pool = this;
    t_QueueIndex = index;
    SetCurrentThreadName(fmt::format("Worker {}", index));

    while (m_Running.load(std::memory_order_acquire)) {
        // Read the sequence before looking for work: a job submitted after the look then
        // shows as a changed sequence and the worker does not go to sleep on it.
        const uint64_t seen = m_WakeSequence.load(std::memory_order_seq_cst);
        if (TryRunOne(index)) continue;
        std::unique_lock lock(m_WakeMutex);
        m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
        // Dependencies are met by polling: a blocked job is looked at again after the wait.
        m_WakeCv.wait_for(lock, kIdleWait, [&] {
            return !m_Running.load(std::memory_order_acquire) ||
                   m_WakeSequence.load(std::memory_order_seq_cst) != seen;
        });
        m_Sleepers.fetch_sub(1, std::memory_order_seq_cst);
    }
    // Drain: run whatever can still run, here and by stealing, before the pool drops the rest.
    while (TryRunOne(index)) {
    }
}

} // namespace nyra::core
