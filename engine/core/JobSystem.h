// The process-wide worker pool. Every participating thread owns a job queue: a worker runs the
// newest job of its own queue first and otherwise steals the oldest job of another queue; a
// thread that waits for a counter runs queued jobs itself while it waits.
//
//   auto done = JobSystem::Get().Submit([&] { Decode(file); });
//   auto upload = JobSystem::Get().Submit([&] { Upload(file); }, done);  // runs after `done`
//   JobSystem::Get().Wait(upload);
//
// Start and Stop belong to one thread (the engine's main thread). Submit, TryRunOne and Wait
// may be called from any thread, job bodies included, except that no other thread may use the
// pool while Start or Stop runs (jobs may: Stop lets them finish). A worker submits into its
// own queue; a thread that is not a worker spreads its jobs over the workers' queues in turn,
// and its owner runs them oldest first. Queue 0 belongs to the thread that called Start.
//
// An idle worker sleeps until a job is submitted or the pool stops, so an idle pool costs no
// processor time. While a queued job waits on a counter that no job of this pool will bring to
// 0 (a gate made by hand), one worker looks again now and then: after 100 us at first, backing
// off to every 1.6 ms while nothing becomes runnable.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace nyra::core {

class CommandLine;

// 1 while its job is pending or running, 0 once the body has returned (or thrown). Shared by
// the submitter and the job. A counter made by hand works as a gate: jobs that depend on it
// wait until its owner brings it to 0.
struct JobCounter {
    explicit JobCounter(int32_t initial = 1) : count(initial) {}
    bool IsDone() const { return count.load(std::memory_order_acquire) <= 0; }
    // Set when the pool gave the job up (dropped by Stop, or refused): the count stays at 1
    // for good, and Wait returns false instead of waiting for it.
    bool IsDropped() const { return dropped.load(std::memory_order_acquire); }

    std::atomic<int32_t> count;
    std::atomic<bool> dropped{false};
};

using JobCounterPtr = std::shared_ptr<JobCounter>;

class JobSystem {
public:
    // The process-wide pool; its destructor at exit stops it.
    static JobSystem& Get();

    JobSystem();
    ~JobSystem();
    JobSystem(const JobSystem&) = delete;
    JobSystem& operator=(const JobSystem&) = delete;

    // Starts `workerCount` workers ("Worker 1" ...), or DefaultWorkerCount when it is 0, and one
    // queue per worker plus queue 0 for the calling thread. Does nothing when started. When the
    // system refuses a thread the pool runs with the workers it has (one log line); when it
    // refuses every thread the pool stays stopped.
    void Start(unsigned workerCount);
    // Lets the workers drain every job that can still run, joins them and drops the jobs left
    // (those whose dependency never completed: their counters stay at 1 and are marked
    // dropped). Does nothing when stopped. Must not be called from a job. A Wait on another thread
    // then returns (false for a dropped job).
    void Stop();

    // Queues `body` to run once `dependency` (may be null) reaches 0 and returns its counter.
    // While the pool is stopped the body runs at once on the calling thread when its dependency
    // is absent or done; otherwise it is refused with one log line and its counter stays at 1
    // (a Wait on it returns false). A job whose dependency was dropped can never run and is
    // refused the same way. A body that throws is logged; its counter still reaches 0.
    JobCounterPtr Submit(std::function<void()> body, JobCounterPtr dependency = nullptr);

    // Calls body(begin, end) over runs of [0, count) until every index was covered once, on the
    // calling thread and on up to one job per worker, and returns when every run has returned.
    // Runs are `grain` indices long (0: about eight runs per thread), so a loop of many small
    // items costs a job per thread, not one per item. Runs go to whichever thread asks next, so
    // the threads that get a processor finish the loop; once none is left to claim, the caller
    // sleeps until the thread of the last run wakes it. A thread that has worked on the loop
    // for 1.5 ms yields between runs while runs are left (at once on an idle processor). While
    // the pool is stopped, or when one run covers the range, the calling thread runs it alone.
    // A body that throws is logged and its run counts as done. Any thread, job bodies included;
    // the body must not wait for another loop's run.
    void ParallelFor(size_t count, const std::function<void(size_t begin, size_t end)>& body, size_t grain = 0);

    // For a caller that will start a parallel loop after some work of its own (building what
    // the loop takes): wakes up to `helpers` sleeping workers now, and every worker keeps
    // looking as it does after a loop, so the wake-up passes during that work instead of
    // delaying the loop. Costs one wake-up call per sleeper woken; without a loop the workers
    // sleep again once the linger is over. Does nothing while the pool is stopped.
    void ExpectLoop(size_t helpers);

    // Runs at most one runnable job on the calling thread: the newest of queue `queueIndex`,
    // else the oldest of the other queues in turn. True if one ran.
    bool TryRunOne(unsigned queueIndex);

    // Runs queued jobs on the calling thread until `counter` reaches 0 and returns true (also for
    // null). Returns false with one log line, instead of hanging, when the job can no longer
    // run: the pool is stopped, or the job was dropped or refused (also after a new Start).
    // While the job runs elsewhere and nothing else can run here, the thread looks for some
    // tens of microseconds and then sleeps until a job ends. `counter` is one that Submit
    // returned: a counter opened by hand wakes no waiter (as a dependency it is fine).
    bool Wait(const JobCounterPtr& counter);

    // The calling thread's queue: its index when it is one of this pool's workers, else 0.
    unsigned CurrentQueueIndex() const;

    bool IsRunning() const { return m_Running.load(std::memory_order_acquire); }
    unsigned GetWorkerCount() const { return m_WorkerCount; }
    unsigned GetQueueCount() const { return IsRunning() ? static_cast<unsigned>(m_Queues.size()) : 0; }

    // Hardware threads less one, at least 1 (an unknown count of 0 also gives 1).
    static unsigned DefaultWorkerCount(unsigned hardwareThreads);
    // The count the engine passes to Start: "--workers=N" with N in 1..64; otherwise (after the
    // App warning "--workers={} out of range (1..64); using default" for a bad value) 0, or on a
    // dedicated server the default capped at 4.
    static unsigned ChooseWorkerCount(const CommandLine& commandLine, bool dedicatedServer,
                                      unsigned hardwareThreads);

private:
    struct JobQueue;
    struct Job;
    struct WorkerSlot;

    void WorkerMain(unsigned index);
    // Takes one runnable job for the thread of queue `queueIndex` without running it.
    bool TryTake(unsigned queueIndex, bool skipBusyQueues, Job& out);
    bool AnyRunnableQueued() const;
    // Takes the newest runnable job of `queue` (owner) or the oldest (thief) out of it.
    bool TakeRunnable(JobQueue& queue, bool fromBack, bool skipIfBusy, Job& out);
    void RunJob(Job& job);
    // After a submit into `queueIndex`: unless no worker sleeps or one is already searching,
    // wakes the queue's owner when it sleeps, else another sleeper.
    void Wake(unsigned queueIndex);
    bool WakeSleeper(unsigned slotIndex);
    // Wakes sleeping workers, the lowest slots first, until `count` were woken or none sleeps.
    void WakeSleepers(size_t count);
    bool LoopReturnedWithin(std::chrono::nanoseconds span) const;
    // Wakes every thread asleep in Wait, to look at its counter and the queues again.
    void WakeWaiters();
    void Refuse(const JobCounterPtr& counter, const char* why);

    // Read by everyone, written only by Start and Stop.
    std::vector<std::thread> m_Workers;
    std::vector<std::unique_ptr<JobQueue>> m_Queues;
    std::vector<std::unique_ptr<WorkerSlot>> m_Slots;
    unsigned m_WorkerCount = 0;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Started{false};

    // The written counters each sit on their own cache line, apart from the read-mostly state
    // above, so a submit does not pull the lines the workers read away from them.
    // Raised by every submit: a worker that read it before looking for work and sees it changed
    // before sleeping looks again instead (no lost wake-up). Threads in Wait sleep on it.
    alignas(64) std::atomic<uint32_t> m_WakeSequence{0};
    // Workers looking for work right now, and workers asleep: a submit wakes nobody while one
    // is looking or none sleeps.
    alignas(64) std::atomic<unsigned> m_Searching{0};
    std::atomic<unsigned> m_Sleepers{0};
    // Where the next submit from outside the pool goes, and the next sleeper to wake.
    alignas(64) std::atomic<unsigned> m_NextQueue{0};
    std::atomic<unsigned> m_NextWake{0};
    // Queued jobs whose dependency was pending when they were submitted, and whether a worker
    // already sleeps with a time-out to look at them again.
    alignas(64) std::atomic<int32_t> m_Gated{0};
    std::atomic<bool> m_GatePoller{false};
    // Threads asleep in Wait. The sequence is also raised for them when a job ends while one
    // sleeps and when the pool stops.
    alignas(64) std::atomic<uint32_t> m_WaitSleepers{0};
    // When the last parallel loop returned or one was announced (steady clock, nanoseconds):
    // searching workers keep looking for a while after it, since loops tend to follow one
    // another.
    alignas(64) std::atomic<int64_t> m_LastLoopEnd{0};
};

} // namespace nyra::core
