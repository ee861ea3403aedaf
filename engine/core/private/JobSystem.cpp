#include "core/JobSystem.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fmt/format.h>

#include "core/CommandLine.h"
#include "core/Log.h"
#include "core/Thread.h"

namespace nyra::core {

namespace {

// Rounds a worker keeps looking after its last job or a wake-up before it sleeps (some tens
// of microseconds): a burst of submits then finds a worker awake and needs no system call.
constexpr int kSearchRounds = 64;
// How often the gate poller looks again at jobs held back by a dependency: from 100 us,
// doubling while nothing becomes runnable, up to 1.6 ms.
constexpr auto kGatePollFirst = std::chrono::microseconds(100);
constexpr auto kGatePollLast = std::chrono::microseconds(1600);
// How long a thread works on a parallel loop before it offers its processor between two runs.
// Shorter than the slice a busy processor gives a thread (3 ms by default from 8 processors
// up), so on a loaded machine a thread is seldom preempted in the middle of a run.
constexpr auto kLoopYieldAfter = std::chrono::microseconds(1500);
// How long after a parallel loop returns the workers keep looking before they sleep. Loops
// tend to come in trains (a flush's batches, a frame's systems), and waking a sleeping worker
// takes tens of microseconds on virtual processors (30-40 us here), longer than many a whole
// loop. Bounded, and a looking worker yields now and then: a pool without loops never pays it.
constexpr auto kLoopLinger = std::chrono::microseconds(200);
// How long a loop's caller, its own runs done, looks for the others' last runs to end before
// it sleeps: they end within about one run, mostly sooner than a wake-up would reach it.
constexpr auto kLoopCallerLook = std::chrono::microseconds(50);

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    for (int i = 0; i < 8; ++i) __builtin_ia32_pause();
#else
    std::this_thread::yield();
#endif
}

// Which pool the current thread works for, and its queue there. Kept per pool so a worker of
// one pool that submits to another is an outside thread there.
thread_local const JobSystem* t_Pool = nullptr;
thread_local unsigned t_QueueIndex = 0;

// Guards one job queue. Its holders only push or pop, a matter of nanoseconds, so a thread
// that finds it taken spins a little before it sleeps in the kernel: waking a sleeper costs
// the unlocking thread a system call, which would cost a submit more than the whole push.
// This is the system's adaptive mutex, not a lock of our own.
class QueueMutex {
public:
    QueueMutex() {
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_Mutex, &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    ~QueueMutex() { pthread_mutex_destroy(&m_Mutex); }
    QueueMutex(const QueueMutex&) = delete;
    QueueMutex& operator=(const QueueMutex&) = delete;

    void lock() { pthread_mutex_lock(&m_Mutex); }
    bool try_lock() { return pthread_mutex_trylock(&m_Mutex) == 0; }
    void unlock() { pthread_mutex_unlock(&m_Mutex); }

private:
    pthread_mutex_t m_Mutex;
};

} // namespace

struct JobSystem::Job {
    std::function<void()> body;
    JobCounterPtr counter;
    JobCounterPtr dependency;
    // Its dependency was pending when it was queued (counted in m_Gated while queued).
    bool gated = false;

    bool IsReady() const { return !dependency || dependency->IsDone(); }
};

namespace {

// A double-ended queue of jobs in one ring of slots that only grows. Pushing and popping never
// allocate once the ring is big enough: a submit on one thread and a pop on another would
// otherwise allocate and free the same memory on two threads, and the allocator's lock
// would stall the submitter. Position 0 is the front (oldest when pushed at the back).
template <typename T>
class JobRing {
public:
    size_t Size() const { return m_Count; }
    T& At(size_t position) { return m_Slots[(m_Head + position) & (m_Slots.size() - 1)]; }

    void PushBack(T&& value) {
        Reserve();
        At(m_Count) = std::move(value);
        ++m_Count;
    }
    void PushFront(T&& value) {
        Reserve();
        m_Head = (m_Head + m_Slots.size() - 1) & (m_Slots.size() - 1);
        At(0) = std::move(value);
        ++m_Count;
    }
    // Drops every value; the slots stay.
    void Clear() {
        for (size_t i = 0; i < m_Count; ++i) At(i) = T{};
        m_Head = 0;
        m_Count = 0;
    }
    // Moves the value at `position` out and closes the gap from the nearer end.
    T Take(size_t position) {
        T value = std::move(At(position));
        if (position < m_Count / 2) {
            for (size_t i = position; i > 0; --i) At(i) = std::move(At(i - 1));
            m_Head = (m_Head + 1) & (m_Slots.size() - 1);
        } else {
            for (size_t i = position; i + 1 < m_Count; ++i) At(i) = std::move(At(i + 1));
        }
        --m_Count;
        return value;
    }

private:
    void Reserve() {
        if (m_Count < m_Slots.size()) return;
        std::vector<T> grown(m_Slots.empty() ? 64 : m_Slots.size() * 2);
        for (size_t i = 0; i < m_Count; ++i) grown[i] = std::move(At(i));
        m_Slots = std::move(grown);
        m_Head = 0;
    }

    std::vector<T> m_Slots;  // a power of two in size, or empty
    size_t m_Head = 0;
    size_t m_Count = 0;
};

} // namespace

// Each queue sits on its own cache lines so that owners and thieves of different queues do
// not share a line. The owner works at the back, thieves at the front.
struct alignas(128) JobSystem::JobQueue {
    QueueMutex mutex;
    JobRing<Job> jobs;
    // The number of jobs, written under the mutex and read without it, so that a search
    // passes over empty queues without locking them. A stale read only delays a job to the
    // next look.
    std::atomic<uint32_t> size{0};
};

// Where one worker sleeps: its own mutex and condition, so sleepers never contend.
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
    m_Gated.store(0, std::memory_order_relaxed);
    m_GatePoller.store(false, std::memory_order_relaxed);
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
    // Queues and slots of workers that never started stay idle: submits go only to the
    // queues of started workers, thieves merely look at the others, and nobody sleeps there.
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
    // Jobs left now wait on dependencies that never completed; they are dropped unrun, and
    // their counters say so, so that a Wait on one returns even once the pool runs again. The
    // emptied queues stay until the next Start: a thread in Wait may still be looking at them.
    for (const auto& queue : m_Queues) {
        std::lock_guard lock(queue->mutex);
        for (size_t i = 0; i < queue->jobs.Size(); ++i)
            queue->jobs.At(i).counter->dropped.store(true, std::memory_order_release);
        queue->jobs.Clear();
        queue->size.store(0, std::memory_order_release);
    }
    m_Slots.clear();
    m_WorkerCount = 0;
    m_Gated.store(0, std::memory_order_relaxed);
    // A thread asleep in Wait learns that its job ran or never will.
    WakeWaiters();
}

unsigned JobSystem::CurrentQueueIndex() const {
    return t_Pool == this ? t_QueueIndex : 0;
}

void JobSystem::Refuse(const JobCounterPtr& counter, const char* why) {
    counter->dropped.store(true, std::memory_order_release);
    LogJobs.Warn("Job refused: {}", why);
}

JobCounterPtr JobSystem::Submit(std::function<void()> body, JobCounterPtr dependency) {
    Job job{std::move(body), std::make_shared<JobCounter>(1), std::move(dependency)};
    JobCounterPtr counter = job.counter;
    if (job.dependency && job.dependency->IsDropped() && !job.dependency->IsDone()) {
        Refuse(counter, "its dependency was dropped and will never complete");
        return counter;
    }
    if (!m_Started.load(std::memory_order_acquire)) {
        if (job.IsReady()) {
            RunJob(job);
        } else {
            Refuse(counter, "the job system is not running and its dependency is still pending");
        }
        return counter;
    }
    unsigned index = CurrentQueueIndex();
    const bool fromOutside = index == 0;
    // An outside thread has no queue the workers own: deal its jobs out in turn, so that no
    // single queue becomes the one every worker steals from.
    if (fromOutside) index = 1 + m_NextQueue.fetch_add(1, std::memory_order_relaxed) % m_WorkerCount;
    job.gated = !job.IsReady();
    if (job.gated) m_Gated.fetch_add(1, std::memory_order_seq_cst);
    JobQueue& queue = *m_Queues[index];
    {
        std::lock_guard lock(queue.mutex);
        // The owner works at the back: an outside job goes in at the front, so the owner meets
        // outside jobs oldest first and its own newest first.
        if (fromOutside) {
            queue.jobs.PushFront(std::move(job));
        } else {
            queue.jobs.PushBack(std::move(job));
        }
        queue.size.store(static_cast<uint32_t>(queue.jobs.Size()), std::memory_order_release);
    }
    Wake(index);
    return counter;
}

namespace {

// Where a loop's caller stands once it has no run left to claim.
constexpr uint32_t kLoopRunning = 0;
constexpr uint32_t kLoopCallerAsleep = 1;
constexpr uint32_t kLoopFinished = 2;

// The kernel's wait on a word, without the spinning and yielding std::atomic::wait does first:
// on a loaded machine a thread that yields queues up behind every busy thread of its processor
// and may get it back only after their time slices, while a sleeper that is woken runs soon.
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWakeOne(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

void FutexWakeAll(std::atomic<uint32_t>& word) {
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

// What the threads of one ParallelFor share. Held by shared pointer: a helper job that starts
// after the loop has returned finds no run left and touches only this. The claim counter and
// the finish counter each have a cache line, apart from what the threads only read.
struct LoopState {
    alignas(64) std::atomic<size_t> next{0};
    alignas(64) std::atomic<size_t> done{0};
    std::atomic<uint32_t> finish{kLoopRunning};
    alignas(64) const std::function<void(size_t, size_t)>* body = nullptr;
    size_t count = 0;
    size_t grain = 1;
};

// Claims runs until none is left; the body is reached only through a claimed run, so a late
// helper never calls a body whose loop has returned.
//
// A run preempted halfway holds the whole loop up: nobody else can take it, and on a busy
// processor its thread may wait several time slices to run again. So a thread that has worked
// a while yields between runs while runs are left: where others wait for its processor it
// steps aside holding nothing, and whoever runs meanwhile claims the rest. On an idle
// processor the yield returns at once.
void RunLoopRuns(LoopState& loop) {
    auto since = std::chrono::steady_clock::now();
    for (bool first = true;; first = false) {
        if (!first && loop.next.load(std::memory_order_relaxed) < loop.count) {
            const auto now = std::chrono::steady_clock::now();
            if (now - since >= kLoopYieldAfter) {
                std::this_thread::yield();
                since = std::chrono::steady_clock::now();
            }
        }
        const size_t begin = loop.next.fetch_add(loop.grain, std::memory_order_relaxed);
        if (begin >= loop.count) return;
        const size_t end = std::min(begin + loop.grain, loop.count);
        try {
            (*loop.body)(begin, end);
        } catch (const std::exception& e) {
            LogJobs.Error("Job threw an exception: {}", e.what());
        } catch (...) {
            LogJobs.Error("Job threw an unknown exception");
        }
        // Release: the loop's caller sees what the run wrote once it sees the count. Whoever
        // returns the last run tells the caller, and wakes it only when it sleeps.
        if (loop.done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == loop.count &&
            loop.finish.exchange(kLoopFinished, std::memory_order_acq_rel) == kLoopCallerAsleep) {
            FutexWakeOne(loop.finish);
        }
    }
}

} // namespace

void JobSystem::ParallelFor(size_t count, const std::function<void(size_t, size_t)>& body, size_t grain) {
    if (count == 0) return;
    const size_t threads = m_Started.load(std::memory_order_acquire) ? size_t{m_WorkerCount} + 1 : 1;
    if (grain == 0) grain = std::max<size_t>(1, count / (threads * 8));
    const size_t runs = (count + grain - 1) / grain;
    auto loop = std::make_shared<LoopState>();
    loop->body = &body;
    loop->count = count;
    loop->grain = grain;
    if (threads == 1 || runs == 1) {
        RunLoopRuns(*loop);
        return;
    }
    // One job per worker at most: each claims runs until none is left, so the loop costs a
    // handful of submits whatever its length.
    const size_t helpers = std::min(threads - 1, runs - 1);
    for (size_t i = 0; i < helpers; ++i) Submit([loop] { RunLoopRuns(*loop); });
    // A submit wakes nobody while a worker searches, and that one worker would wake the others
    // one at a time; a loop wants them all at once.
    WakeSleepers(helpers);
    RunLoopRuns(*loop);
    // Every run is claimed now, each by a thread that is running it. Look a short while, then
    // sleep until the thread of the last one wakes this one: a run that was preempted on a
    // loaded machine costs the caller no more than the look, and its end still reaches the
    // caller at once.
    const auto lookUntil = std::chrono::steady_clock::now() + kLoopCallerLook;
    for (int round = 1; loop->done.load(std::memory_order_acquire) < count; ++round) {
        if (round % 16 == 0 && std::chrono::steady_clock::now() >= lookUntil) break;
        CpuRelax();
    }
    uint32_t expected = kLoopRunning;
    if (loop->finish.compare_exchange_strong(expected, kLoopCallerAsleep, std::memory_order_acq_rel)) {
        while (loop->finish.load(std::memory_order_acquire) != kLoopFinished) FutexWait(loop->finish, kLoopCallerAsleep);
    }
    m_LastLoopEnd.store(SteadyNanoseconds(), std::memory_order_relaxed);
}

void JobSystem::ExpectLoop(size_t helpers) {
    if (!m_Started.load(std::memory_order_acquire)) return;
    m_LastLoopEnd.store(SteadyNanoseconds(), std::memory_order_relaxed);
    WakeSleepers(helpers);
}

void JobSystem::WakeSleepers(size_t count) {
    size_t woken = 0;
    for (unsigned slot = 0; slot < m_WorkerCount && woken < count && m_Sleepers.load(std::memory_order_seq_cst) != 0;
         ++slot) {
        woken += WakeSleeper(slot) ? 1 : 0;
    }
}

bool JobSystem::LoopReturnedWithin(std::chrono::nanoseconds span) const {
    return SteadyNanoseconds() - m_LastLoopEnd.load(std::memory_order_relaxed) < span.count();
}

bool JobSystem::WakeSleeper(unsigned slotIndex) {
    WorkerSlot& slot = *m_Slots[slotIndex];
    if (!slot.sleeping.load(std::memory_order_seq_cst)) return false;
    {
        // The sleeper holds the mutex from announcing its sleep until it waits, so this
        // signal cannot get lost in between.
        std::lock_guard lock(slot.mutex);
        slot.signalled = true;
    }
    slot.wake.notify_one();
    return true;
}

void JobSystem::Wake(unsigned queueIndex) {
    m_WakeSequence.fetch_add(1, std::memory_order_seq_cst);
    // While every worker is awake, one of them finds the job: a burst of submits then costs
    // two atomic operations each and no system call.
    // A searching worker will find the job; wake a sleeper only when nobody is looking.
    if (m_Searching.load(std::memory_order_seq_cst) != 0) return;
    if (m_Sleepers.load(std::memory_order_seq_cst) == 0) {
        // Every worker is busy: threads asleep in Wait may take the job meanwhile, as they
        // would have had they been looking.
        if (m_WaitSleepers.load(std::memory_order_seq_cst) != 0) FutexWakeAll(m_WakeSequence);
        return;
    }
    // The queue's owner is the natural taker; it sleeps only when it found nothing to do.
    if (queueIndex >= 1 && queueIndex <= m_WorkerCount && WakeSleeper(queueIndex - 1)) return;
    const unsigned n = m_WorkerCount;
    const unsigned first = m_NextWake.fetch_add(1, std::memory_order_relaxed);
    for (unsigned step = 0; step < n; ++step) {
        if (WakeSleeper((first + step) % n)) return;
    }
}

bool JobSystem::TakeRunnable(JobQueue& queue, bool fromBack, bool skipIfBusy, Job& out) {
    if (queue.size.load(std::memory_order_acquire) == 0) return false;
    std::unique_lock lock(queue.mutex, std::defer_lock);
    if (skipIfBusy) {
        if (!lock.try_lock()) return false;
    } else {
        lock.lock();
    }
    JobRing<Job>& jobs = queue.jobs;
    // A job whose dependency is pending keeps its place; the next one in this queue's order
    // may run instead, so a blocked job never hides runnable ones behind it.
    const size_t count = jobs.Size();
    for (size_t step = 0; step < count; ++step) {
        const size_t position = fromBack ? count - 1 - step : step;
        if (!jobs.At(position).IsReady()) continue;
        out = jobs.Take(position);
        queue.size.store(static_cast<uint32_t>(jobs.Size()), std::memory_order_release);
        if (out.gated) m_Gated.fetch_sub(1, std::memory_order_relaxed);
        return true;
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
    // Release: whoever sees the count reach 0 also sees what the body wrote. Ordered before the
    // look at the sleepers, so a thread about to sleep in Wait either sees the count or is seen.
    job.counter->count.fetch_sub(1, std::memory_order_seq_cst);
    // A sleeping Wait may be for this job, or for one that only this job held back.
    if (m_WaitSleepers.load(std::memory_order_seq_cst) != 0) WakeWaiters();
    // A job held back by this one may run now. A worker looks for work after every job anyway;
    // a job run by an outside thread wakes a worker for it.
    if (m_Gated.load(std::memory_order_seq_cst) > 0 && CurrentQueueIndex() == 0 &&
        m_Started.load(std::memory_order_acquire)) {
        Wake(0);
    }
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

bool JobSystem::AnyRunnableQueued() const {
    // Jobs held back by a gate do not count: waking a worker for them would only make it look
    // and sleep again.
    int64_t queued = 0;
    for (const auto& queue : m_Queues) queued += queue->size.load(std::memory_order_relaxed);
    return queued > m_Gated.load(std::memory_order_relaxed);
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
    // Look a while, as a worker does after its last job: a short job ends within it and costs
    // no system call. Then sleep until a job ends, a job is queued while every worker is busy,
    // or Stop: each of these is when the counter or what this thread could run changes.
    int round = 0;
    while (!counter->IsDone()) {
        // Read before the look: a job queued after it raises the sequence, and the sleep below
        // then returns at once.
        const uint32_t seen = m_WakeSequence.load(std::memory_order_seq_cst);
        if (TryRunOne(index)) {
            round = 0;
            continue;
        }
        if (counter->IsDone()) break;
        if (!m_Started.load(std::memory_order_acquire)) {
            // Stopped: whatever is still pending was dropped or refused and will never run.
            LogJobs.Warn("Wait on a job that can no longer run (the job system is stopped)");
            return false;
        }
        if (counter->IsDropped()) {
            // Dropped by an earlier Stop or refused: the pool runs again, but this job never will.
            LogJobs.Warn("Wait on a job that can no longer run (it was dropped or refused)");
            return false;
        }
        if (round < kSearchRounds) {
            if (++round % 16 == 0) {
                std::this_thread::yield();
            } else {
                CpuRelax();
            }
            continue;
        }
        // Counted after the look at the queues and before the last look at the counter: a job
        // that ends now either is seen here or sees this sleeper and wakes it.
        m_WaitSleepers.fetch_add(1, std::memory_order_seq_cst);
        if (!counter->IsDone() && !counter->IsDropped() && m_Started.load(std::memory_order_seq_cst))
            FutexWait(m_WakeSequence, seen);
        m_WaitSleepers.fetch_sub(1, std::memory_order_seq_cst);
        round = 0;
    }
    return true;
}

void JobSystem::WakeWaiters() {
    m_WakeSequence.fetch_add(1, std::memory_order_seq_cst);
    FutexWakeAll(m_WakeSequence);
}

void JobSystem::WorkerMain(unsigned index) {
    t_Pool = this;
    t_QueueIndex = index;
    SetCurrentThreadName(fmt::format("Worker {}", index));
    // A stack overflow in a job still reaches the crash handler.
    PrepareSignalStack();
    WorkerSlot& slot = *m_Slots[index - 1];

    // Search a while after a job or a wake-up, then sleep until a submit or Stop wakes the
    // worker. Only the gate poller sleeps with a time-out.
    bool search = true;
    auto pollInterval = kGatePollFirst;
    Job job;
    while (m_Running.load(std::memory_order_acquire)) {
        // A worker skips queues that are busy at the moment; it looks again soon enough.
        bool found = TryTake(index, true, job);
        if (!found && search) {
            m_Searching.fetch_add(1, std::memory_order_seq_cst);
            for (int round = 0; !found; ++round) {
                // Past the usual rounds, look on only while a loop returned lately.
                if (round >= kSearchRounds && round % 16 == 0 && !LoopReturnedWithin(kLoopLinger)) break;
                if (!m_Running.load(std::memory_order_acquire)) break;
                // Now and then give the processor away, in case the submitter waits for one.
                if (round % 16 == 15) {
                    std::this_thread::yield();
                } else {
                    CpuRelax();
                }
                found = TryTake(index, true, job);
            }
            m_Searching.fetch_sub(1, std::memory_order_seq_cst);
        }
        uint32_t seen = 0;
        if (!found) {
            // About to sleep. Read the sequence before the last look: a job submitted after
            // the look then shows as a changed sequence, and the worker does not sleep on it.
            seen = m_WakeSequence.load(std::memory_order_seq_cst);
            found = TryTake(index, false, job);
        }
        if (found) {
            // More work waiting while others sleep: wake one, so that the work spreads.
            if (m_Sleepers.load(std::memory_order_relaxed) != 0 && AnyRunnableQueued()) Wake(index);
            RunJob(job);
            job = Job{};
            search = true;
            pollInterval = kGatePollFirst;
            continue;
        }
        std::unique_lock lock(slot.mutex);
        slot.sleeping.store(true, std::memory_order_seq_cst);
        m_Sleepers.fetch_add(1, std::memory_order_seq_cst);
        if (m_WakeSequence.load(std::memory_order_seq_cst) != seen) {
            // A submit raced the look above: look again instead of sleeping.
            search = true;
        } else {
            // Jobs held back by a gate need someone to look at them again: one worker at a
            // time does, with a growing time-out; every other worker sleeps until woken.
            bool polling = false;
            if (m_Gated.load(std::memory_order_seq_cst) > 0) {
                bool expected = false;
                polling = m_GatePoller.compare_exchange_strong(expected, true, std::memory_order_acq_rel);
            }
            const auto woken = [&] { return slot.signalled || !m_Running.load(std::memory_order_seq_cst); };
            if (polling) {
                slot.wake.wait_for(lock, pollInterval, woken);
                m_GatePoller.store(false, std::memory_order_release);
                if (!slot.signalled) pollInterval = std::min(pollInterval * 2, kGatePollLast);
            } else {
                slot.wake.wait(lock, woken);
            }
            search = slot.signalled;
        }
        slot.signalled = false;
        m_Sleepers.fetch_sub(1, std::memory_order_seq_cst);
        slot.sleeping.store(false, std::memory_order_seq_cst);
        lock.unlock();
    }
    // Drain: run whatever can still run, here and by stealing, before the pool drops the rest.
    while (TryRunOne(index)) {
    }
}

} // namespace nyra::core
