#include "core/JobSystem.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "core/Clock.h"
#include "core/CommandLine.h"

using nyra::core::CommandLine;
using nyra::core::JobCounter;
using nyra::core::JobCounterPtr;
using nyra::core::JobSystem;
using nyra::test::LogCapture;

namespace {

// Spins (yielding) until `done` holds; false after a generous deadline so that a broken pool
// fails the test instead of hanging it.
bool SpinUntil(const std::function<bool()>& done) {
    const double deadline = nyra::core::GetTimeSeconds() + 20.0;
    while (!done()) {
        if (nyra::core::GetTimeSeconds() > deadline) return false;
        std::this_thread::yield();
    }
    return true;
}

std::string CurrentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return name;
}

// Occupies one worker until released, so that the test decides who runs what.
class WorkerBlocker {
public:
    explicit WorkerBlocker(JobSystem& pool) : m_Pool(pool) {
        m_Counter = pool.Submit([this] {
            m_Started = true;
            while (!m_Released) std::this_thread::yield();
        });
        EXPECT_TRUE(SpinUntil([this] { return m_Started.load(); }));
    }
    ~WorkerBlocker() { Release(); }
    void Release() {
        m_Released = true;
        EXPECT_TRUE(m_Pool.Wait(m_Counter));
    }

private:
    JobSystem& m_Pool;
    JobCounterPtr m_Counter;
    std::atomic<bool> m_Started{false};
    std::atomic<bool> m_Released{false};
};

CommandLine Parsed(std::vector<std::string> args) {
    args.insert(args.begin(), "NyraEngine");
    CommandLine cl;
    cl.Parse(args);
    return cl;
}

// Voluntary context switches of every "Worker N" thread of this process, by thread name: how
// often each worker went to sleep and was woken again.
std::map<std::string, long> WorkerSwitches() {
    std::map<std::string, long> switches;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("Worker ", 0) != 0) continue;
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) switches[name] += std::stol(line.substr(24));
        }
    }
    return switches;
}

// Voluntary context switches of the calling thread so far: how often it slept.
long CallerSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Processor time the calling thread has used so far.
double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Runs `loop` on a thread of its own and waits, with a deadline, for it to return; should it
// hang, `unblock` is called so that the thread can end, and the result is false. A thread that
// still hangs then (it sleeps for a wake that never comes) is left behind, and the test fails.
bool ReturnsInTime(const std::function<void()>& loop, const std::function<void()>& unblock) {
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread caller([loop, returned] {
        loop();
        *returned = true;
    });
    const bool inTime = SpinUntil([&] { return returned->load(); });
    if (!inTime) unblock();
    if (inTime || SpinUntil([&] { return returned->load(); })) {
        caller.join();
    } else {
        ADD_FAILURE() << "the loop never returned";
        caller.detach();
    }
    return inTime;
}

// Whether thread `tid` of this process is blocked in the futex system call right now.
bool SleepsOnAFutex(pid_t tid) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(tid) + "/syscall");
    long number = -1;
    syscall >> number;
    return number == SYS_futex;
}

// The pool's worker threads, by their names.
std::vector<pid_t> WorkerThreadIds() {
    std::vector<pid_t> workers;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("Worker ", 0) == 0) workers.push_back(std::stoi(task.path().filename().string()));
    }
    return workers;
}

// How many times each worker was woken while the pool sat idle for a while.
std::map<std::string, long> WakeupsWhileIdle() {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let every worker settle
    const std::map<std::string, long> before = WorkerSwitches();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::map<std::string, long> wakeups = WorkerSwitches();
    for (auto& [name, count] : wakeups) count -= before.count(name) ? before.at(name) : 0;
    return wakeups;
}

} // namespace

TEST(JobSystem, DefaultWorkerCountIsHardwareThreadsLessOneButAtLeastOne) {
    const std::pair<unsigned, unsigned> cases[] = {{8, 7}, {16, 15}, {2, 1}, {1, 1}, {0, 1}};
    for (const auto& [hardware, workers] : cases) {
        EXPECT_EQ(JobSystem::DefaultWorkerCount(hardware), workers) << hardware << " hardware threads";
    }
}

TEST(JobSystem, WorkerCountFromCommandLine) {
    struct Case {
        std::vector<std::string> args;
        bool server;
        unsigned hardware;
        unsigned expected;
        const char* warning;  // null: none
    };
    const Case cases[] = {
        {{}, false, 16, 0, nullptr},
        {{"--workers"}, false, 16, 0, nullptr},
        {{}, true, 16, 4, nullptr},
        {{}, true, 3, 2, nullptr},
        {{}, true, 1, 1, nullptr},
        {{"--workers=1"}, false, 16, 1, nullptr},
        {{"--workers=8"}, true, 16, 8, nullptr},
        {{"--workers=64"}, false, 16, 64, nullptr},
        {{"--workers=0"}, false, 16, 0, "--workers=0 out of range (1..64); using default"},
        {{"--workers=65"}, true, 16, 4, "--workers=65 out of range (1..64); using default"},
        {{"--workers=abc"}, false, 16, 0, "--workers=abc out of range (1..64); using default"},
        {{"--workers=12abc"}, false, 16, 0, "--workers=12abc out of range (1..64); using default"},
        {{"--workers=-3"}, false, 16, 0, "--workers=-3 out of range (1..64); using default"},
        {{"--workers="}, false, 16, 0, "--workers= out of range (1..64); using default"},
        {{"--workers=99999999999999999999"}, false, 16, 0,
         "--workers=99999999999999999999 out of range (1..64); using default"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.empty() ? "(none)" : c.args.front());
        LogCapture log;
        EXPECT_EQ(JobSystem::ChooseWorkerCount(Parsed(c.args), c.server, c.hardware), c.expected);
        if (c.warning) {
            EXPECT_EQ(log.Count(std::string("[App] ") + c.warning), 1u);
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(JobSystem, StartMakesOneQueuePerWorkerPlusTheCaller) {
    JobSystem pool;
    pool.Start(3);
    EXPECT_TRUE(pool.IsRunning());
    EXPECT_EQ(pool.GetWorkerCount(), 3u);
    EXPECT_EQ(pool.GetQueueCount(), 4u);

    pool.Start(5);  // already started: nothing changes
    EXPECT_EQ(pool.GetWorkerCount(), 3u);
    EXPECT_EQ(pool.GetQueueCount(), 4u);

    pool.Stop();
    EXPECT_FALSE(pool.IsRunning());
    EXPECT_EQ(pool.GetWorkerCount(), 0u);
    pool.Stop();  // stopped: nothing happens

    pool.Start(0);
    const unsigned expected = JobSystem::DefaultWorkerCount(std::thread::hardware_concurrency());
    EXPECT_EQ(pool.GetWorkerCount(), expected);
    EXPECT_EQ(pool.GetQueueCount(), expected + 1);
    EXPECT_TRUE(pool.Wait(pool.Submit([] {})));
}

TEST(JobSystem, WorkersAreNamedByIndex) {
    JobSystem pool;
    pool.Start(2);
    std::mutex mutex;
    std::set<std::string> names;
    std::atomic<int> arrived{0};
    std::vector<JobCounterPtr> counters;
    for (int i = 0; i < 2; ++i) {
        // Each job holds its worker until both are running, so two different workers run them.
        counters.push_back(pool.Submit([&] {
            ++arrived;
            SpinUntil([&] { return arrived.load() == 2; });
            std::lock_guard lock(mutex);
            names.insert(CurrentThreadName());
        }));
    }
    ASSERT_TRUE(SpinUntil([&] { return counters[0]->IsDone() && counters[1]->IsDone(); }));
    EXPECT_EQ(names, (std::set<std::string>{"Worker 1", "Worker 2"}));
}

TEST(JobSystem, DependentJobRunsOnlyAfterItsDependency) {
    JobSystem pool;
    pool.Start(2);
    auto gate = std::make_shared<JobCounter>(1);
    std::mutex mutex;
    std::vector<std::string> order;
    auto record = [&](const char* what) {
        return [&, what] {
            std::lock_guard lock(mutex);
            order.push_back(what);
        };
    };
    const JobCounterPtr first = pool.Submit(record("first"), gate);
    const JobCounterPtr second = pool.Submit(record("second"), first);
    const JobCounterPtr free = pool.Submit(record("free"));
    ASSERT_TRUE(pool.Wait(free));
    // The gate is still closed, so neither dependent can have run, however long we looked.
    EXPECT_EQ(first->count.load(), 1);
    EXPECT_EQ(second->count.load(), 1);

    gate->count.fetch_sub(1);
    ASSERT_TRUE(pool.Wait(second));
    EXPECT_TRUE(first->IsDone());
    EXPECT_EQ(order, (std::vector<std::string>{"free", "first", "second"}));
}

TEST(JobSystem, ThievesTakeTheOldestJobFirst) {
    JobSystem pool;
    pool.Start(1);
    const std::thread::id mainThread = std::this_thread::get_id();
    std::mutex mutex;
    std::vector<int> order;
    bool ranOnMain = false;
    std::vector<JobCounterPtr> counters;
    for (int i = 0; i < 64; ++i) {
        counters.push_back(pool.Submit([&, i] {
            std::lock_guard lock(mutex);
            order.push_back(i);
            ranOnMain = ranOnMain || std::this_thread::get_id() == mainThread;
        }));
    }
    // Watch without helping: only the worker runs the jobs, oldest first.
    ASSERT_TRUE(SpinUntil([&] { return counters.back()->IsDone(); }));
    std::vector<int> expected(64);
    for (int i = 0; i < 64; ++i) expected[i] = i;
    EXPECT_EQ(order, expected);
    EXPECT_FALSE(ranOnMain);
}

TEST(JobSystem, WaitingThreadRunsItsOwnJobsNewestFirst) {
    JobSystem pool;
    pool.Start(1);
    WorkerBlocker blocker(pool);  // a long job stolen from queue 0 must not hold up queue 0

    const std::thread::id mainThread = std::this_thread::get_id();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<JobCounterPtr> counters;
    for (int i = 0; i < 3; ++i) {
        counters.push_back(pool.Submit([&, i] {
            order.push_back(i);
            threads.push_back(std::this_thread::get_id());
        }));
    }
    // Waiting on the oldest runs all three here, newest first, until the awaited one is done.
    ASSERT_TRUE(pool.Wait(counters[0]));
    EXPECT_EQ(order, (std::vector<int>{2, 1, 0}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, mainThread));
}

TEST(JobSystem, BlockedJobDoesNotHideRunnableJobsBehindIt) {
    JobSystem pool;
    pool.Start(1);
    WorkerBlocker blocker(pool);
    auto gate = std::make_shared<JobCounter>(1);
    bool ran = false;
    const JobCounterPtr runnable = pool.Submit([&] { ran = true; });
    const JobCounterPtr blocked = pool.Submit([] {}, gate);  // newest, but cannot run

    EXPECT_TRUE(pool.TryRunOne(0));
    EXPECT_TRUE(ran);
    EXPECT_FALSE(pool.TryRunOne(0));
    EXPECT_EQ(blocked->count.load(), 1);
    gate->count.store(0);
    EXPECT_TRUE(pool.Wait(blocked));
}

TEST(JobSystem, JobsMaySubmitAndWaitFromTheirOwnWorker) {
    JobSystem pool;
    pool.Start(2);
    // A binary tree of jobs: every inner job submits two children and waits for both.
    std::atomic<int> leaves{0};
    std::function<void(int)> node = [&](int depth) {
        if (depth == 0) {
            ++leaves;
            return;
        }
        const JobCounterPtr left = pool.Submit([&, depth] { node(depth - 1); });
        const JobCounterPtr right = pool.Submit([&, depth] { node(depth - 1); });
        EXPECT_TRUE(pool.Wait(left));
        EXPECT_TRUE(pool.Wait(right));
    };
    ASSERT_TRUE(pool.Wait(pool.Submit([&] { node(8); })));
    EXPECT_EQ(leaves.load(), 256);
}

TEST(JobSystem, StopRunsWhatCanRunAndDropsTheRest) {
    JobSystem pool;
    pool.Start(2);
    auto gate = std::make_shared<JobCounter>(1);
    std::atomic<bool> blockedRan{false};
    std::atomic<int> ran{0};
    const JobCounterPtr blocked = pool.Submit([&] { blockedRan = true; }, gate);
    std::vector<JobCounterPtr> runnable;
    for (int i = 0; i < 100; ++i) runnable.push_back(pool.Submit([&] { ++ran; }));
    pool.Stop();

    EXPECT_EQ(ran.load(), 100);
    EXPECT_FALSE(blockedRan.load());
    EXPECT_EQ(blocked->count.load(), 1);

    LogCapture log;
    EXPECT_TRUE(pool.Wait(runnable.back()));
    EXPECT_FALSE(pool.Wait(blocked));  // returns instead of hanging
    EXPECT_EQ(log.Count("[Jobs] Wait on a job that can no longer run (the job system is stopped)"), 1u);
    EXPECT_FALSE(pool.TryRunOne(0));

    pool.Start(1);  // a stopped pool starts again
    EXPECT_TRUE(pool.Wait(pool.Submit([&] { ++ran; })));
    EXPECT_EQ(ran.load(), 101);
}

TEST(JobSystem, SubmitWhileStoppedRunsInlineOrRefuses) {
    for (const bool afterStop : {false, true}) {
        SCOPED_TRACE(afterStop ? "after Stop" : "before Start");
        JobSystem pool;
        if (afterStop) {
            pool.Start(1);
            pool.Stop();
        }
        LogCapture log;
        const std::thread::id mainThread = std::this_thread::get_id();
        std::thread::id ranOn;
        const JobCounterPtr inlineJob = pool.Submit([&] { ranOn = std::this_thread::get_id(); });
        EXPECT_TRUE(inlineJob->IsDone());
        EXPECT_EQ(ranOn, mainThread);
        EXPECT_TRUE(pool.Submit([] {}, inlineJob)->IsDone());  // a done dependency runs too

        bool refusedRan = false;
        const JobCounterPtr refused = pool.Submit([&] { refusedRan = true; }, std::make_shared<JobCounter>(1));
        EXPECT_FALSE(refusedRan);
        EXPECT_EQ(refused->count.load(), 1);
        EXPECT_EQ(log.Count("[Jobs] Job refused: the job system is not running and its dependency is still pending"), 1u);
        EXPECT_FALSE(pool.Wait(refused));
        EXPECT_TRUE(pool.Wait(nullptr));
    }
}

TEST(JobSystem, ThrowingJobIsLoggedAndStillCompletes) {
    JobSystem pool;
    pool.Start(1);
    LogCapture log;
    const JobCounterPtr throws = pool.Submit([] { throw std::runtime_error("boom"); });
    const JobCounterPtr throwsOther = pool.Submit([] { throw 42; });
    bool dependentRan = false;
    const JobCounterPtr dependent = pool.Submit([&] { dependentRan = true; }, throws);
    ASSERT_TRUE(pool.Wait(dependent));
    ASSERT_TRUE(pool.Wait(throwsOther));
    EXPECT_TRUE(throws->IsDone());
    EXPECT_TRUE(dependentRan);
    EXPECT_EQ(log.Count("[Jobs] Job threw an exception: boom"), 1u);
    EXPECT_EQ(log.Count("[Jobs] Job threw an unknown exception"), 1u);

    pool.Stop();  // the inline path catches as well
    EXPECT_TRUE(pool.Submit([] { throw std::runtime_error("inline"); })->IsDone());
    EXPECT_EQ(log.Count("[Jobs] Job threw an exception: inline"), 1u);
}

TEST(JobSystem, ManyJobsFromSeveralSubmittingThreads) {
    JobSystem pool;
    pool.Start(3);
    std::atomic<int64_t> sum{0};
    auto submitAndWait = [&](int base) {
        std::vector<JobCounterPtr> counters;
        for (int i = 0; i < 1000; ++i) counters.push_back(pool.Submit([&sum, v = base + i] { sum += v; }));
        for (const JobCounterPtr& c : counters) EXPECT_TRUE(pool.Wait(c));
    };
    std::vector<std::thread> submitters;
    for (int t = 1; t < 4; ++t) submitters.emplace_back(submitAndWait, t * 1000);
    submitAndWait(0);
    for (std::thread& t : submitters) t.join();
    EXPECT_EQ(sum.load(), int64_t{4000} * 3999 / 2);
}

TEST(JobSystem, ProcessWidePoolIsOneObject) {
    EXPECT_EQ(&JobSystem::Get(), &JobSystem::Get());
}

TEST(JobSystem, OutsideSubmitsAreDealtToTheWorkersQueuesInTurn) {
    JobSystem pool;
    pool.Start(2);
    // Both workers busy, so the jobs stay where they were put. The blockers took the first turn
    // of each queue.
    WorkerBlocker first(pool);
    WorkerBlocker second(pool);
    std::vector<char> order;
    std::vector<JobCounterPtr> counters;
    for (const char name : {'a', 'b', 'c', 'd'}) counters.push_back(pool.Submit([&, name] { order.push_back(name); }));
    // a and c went to worker 1's queue, b and d to worker 2's; each queue's owner meets them
    // oldest first.
    for (const unsigned queue : {2u, 2u, 1u, 1u}) EXPECT_TRUE(pool.TryRunOne(queue));
    EXPECT_EQ(order, (std::vector<char>{'b', 'd', 'a', 'c'}));
}

TEST(JobSystem, AQueueKeepsItsOrderAsItGrowsAndAroundHeldBackJobs) {
    JobSystem pool;
    pool.Start(1);
    WorkerBlocker blocker(pool);  // the one worker is busy: queue 1 only fills
    auto gate = std::make_shared<JobCounter>(1);
    std::vector<int> order;
    std::vector<JobCounterPtr> counters;
    // Far more jobs than a queue first has room for; every seventh waits on the gate.
    constexpr int kJobs = 300;
    for (int i = 0; i < kJobs; ++i) {
        counters.push_back(pool.Submit([&order, i] { order.push_back(i); }, i % 7 == 3 ? gate : nullptr));
    }
    // Queue 1's end is its oldest outside job: the free jobs come out in submission order,
    // the held-back ones stay behind.
    while (pool.TryRunOne(1)) {
    }
    std::vector<int> expected;
    for (int i = 0; i < kJobs; ++i)
        if (i % 7 != 3) expected.push_back(i);
    EXPECT_EQ(order, expected);

    gate->count.store(0);
    order.clear();
    while (pool.TryRunOne(1)) {
    }
    expected.clear();
    for (int i = 0; i < kJobs; ++i)
        if (i % 7 == 3) expected.push_back(i);
    EXPECT_EQ(order, expected);
    for (const JobCounterPtr& counter : counters) EXPECT_TRUE(counter->IsDone());
}

TEST(JobSystem, IdleWorkersSleepUntilWorkArrives) {
    JobSystem pool;
    pool.Start(3);
    // Polling workers would wake thousands of times in this interval; sleeping ones not at all.
    const std::map<std::string, long> wakeups = WakeupsWhileIdle();
    ASSERT_EQ(wakeups.size(), 3u);
    for (const auto& [name, count] : wakeups) EXPECT_LE(count, 5) << name;

    // A job submitted to the sleeping pool runs without the submitter's help.
    std::atomic<bool> ran{false};
    const JobCounterPtr counter = pool.Submit([&] { ran = true; });
    EXPECT_TRUE(SpinUntil([&] { return counter->IsDone(); }));
    EXPECT_TRUE(ran.load());
}

TEST(JobSystem, OneWorkerWatchesAGateTheOthersSleep) {
    JobSystem pool;
    pool.Start(3);
    auto gate = std::make_shared<JobCounter>(1);
    std::atomic<bool> ran{false};
    const JobCounterPtr gated = pool.Submit([&] { ran = true; }, gate);
    const std::map<std::string, long> wakeups = WakeupsWhileIdle();
    int watching = 0;
    for (const auto& [name, count] : wakeups) watching += count > 5 ? 1 : 0;
    EXPECT_LE(watching, 1);
    EXPECT_FALSE(ran.load());

    // Opened by hand, with nobody helping: the watching worker finds the job.
    gate->count.store(0);
    EXPECT_TRUE(SpinUntil([&] { return gated->IsDone(); }));
    EXPECT_TRUE(ran.load());
}

TEST(JobSystem, WaitOnAJobDroppedByStopReturnsAfterRestart) {
    JobSystem pool;
    pool.Start(2);
    auto gate = std::make_shared<JobCounter>(1);
    const JobCounterPtr dropped = pool.Submit([] {}, gate);
    pool.Stop();
    EXPECT_EQ(dropped->count.load(), 1);
    EXPECT_TRUE(dropped->IsDropped());
    // Refused while stopped: never queued, never run.
    const JobCounterPtr refused = pool.Submit([] {}, std::make_shared<JobCounter>(1));
    EXPECT_TRUE(refused->IsDropped());

    pool.Start(2);
    LogCapture log;
    // A job that depends on a dropped job can never run either.
    bool dependentRan = false;
    const JobCounterPtr dependent = pool.Submit([&] { dependentRan = true; }, dropped);
    EXPECT_EQ(log.Count("[Jobs] Job refused: its dependency was dropped and will never complete"), 1u);

    // Each Wait runs on a helper thread; should it hang, the test opens the counter itself so
    // that the thread ends, and fails.
    for (const JobCounterPtr& counter : {dropped, refused, dependent}) {
        std::atomic<bool> finished{false};
        bool result = true;
        std::thread waiter([&] {
            result = pool.Wait(counter);
            finished = true;
        });
        const bool returned = SpinUntil([&] { return finished.load(); });
        if (!returned) counter->count.store(0);
        waiter.join();
        EXPECT_TRUE(returned) << "Wait hung on a dropped job";
        EXPECT_FALSE(result);
    }
    EXPECT_EQ(log.Count("[Jobs] Wait on a job that can no longer run (it was dropped or refused)"), 3u);
    EXPECT_FALSE(dependentRan);
    EXPECT_TRUE(pool.Wait(pool.Submit([] {})));  // the restarted pool works as before
}

TEST(JobSystem, WaitSleepsWhileItsJobRunsOnAWorker) {
    JobSystem pool;
    pool.Start(2);
    std::atomic<bool> started{false};
    const JobCounterPtr job = pool.Submit([&] {
        started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    });
    ASSERT_TRUE(SpinUntil([&] { return started.load(); }));
    bool result = false;
    double waiterCpu = 0.0;
    const bool returned = ReturnsInTime(
        [&] {
            const double before = ThreadCpuSeconds();
            result = pool.Wait(job);
            waiterCpu = ThreadCpuSeconds() - before;
        },
        [] {});
    ASSERT_TRUE(returned) << "the waiter was never woken";
    EXPECT_TRUE(result);
    EXPECT_TRUE(job->IsDone());
    // Waiting 200 ms by spinning or yielding costs most of that in processor time.
    EXPECT_LT(waiterCpu, 0.05) << "the waiter kept the processor while it waited";
}

// A thread asleep in Wait is woken by each event that can end its wait: the job held back by a
// gate ends on another thread; a job is queued that only the waiter is free to run; the pool
// stops and drops the job.
TEST(JobSystem, ASleepingWaitWakesForEveryEventThatCanEndIt) {
    {
        SCOPED_TRACE("the awaited job ends after its gate opens");
        JobSystem pool;
        pool.Start(2);
        auto gate = std::make_shared<JobCounter>(1);
        const JobCounterPtr gated = pool.Submit([] {}, gate);
        // Waited for from inside a job, as a job that depends on another would.
        const JobCounterPtr outer = pool.Submit([&] { EXPECT_TRUE(pool.Wait(gated)); });
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the waiter falls asleep
        gate->count.store(0);  // opened by hand: the gate watcher runs the job
        EXPECT_TRUE(ReturnsInTime([&] { EXPECT_TRUE(pool.Wait(outer)); }, [] {}));
    }
    {
        SCOPED_TRACE("a job only the waiter can run");
        JobSystem pool;
        pool.Start(1);
        // The one worker runs a job that ends only once `release` runs; the waiter waits for it.
        std::atomic<bool> released{false};
        std::atomic<bool> started{false};
        const JobCounterPtr held = pool.Submit([&] {
            started = true;
            while (!released) std::this_thread::yield();
        });
        ASSERT_TRUE(SpinUntil([&] { return started.load(); }));
        std::atomic<bool> waiting{false};
        std::thread waiter([&] {
            waiting = true;
            EXPECT_TRUE(pool.Wait(held));
        });
        ASSERT_TRUE(SpinUntil([&] { return waiting.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const JobCounterPtr release = pool.Submit([&] { released = true; });
        const bool ran = SpinUntil([&] { return release->IsDone(); });
        released = true;  // lets a broken pool end the test instead of hanging it
        waiter.join();
        EXPECT_TRUE(ran) << "the sleeping waiter did not take the job the busy worker could not";
    }
    {
        SCOPED_TRACE("the pool stops");
        JobSystem pool;
        pool.Start(2);
        auto gate = std::make_shared<JobCounter>(1);
        const JobCounterPtr never = pool.Submit([] {}, gate);
        LogCapture log;
        std::atomic<bool> finished{false};
        std::atomic<pid_t> waiterTid{0};
        bool result = true;
        std::thread waiter([&] {
            waiterTid = gettid();
            result = pool.Wait(never);
            finished = true;
        });
        // Stop must not run while the waiter still looks at the queues: only once it sleeps.
        ASSERT_TRUE(SpinUntil([&] { return waiterTid.load() != 0 && SleepsOnAFutex(waiterTid.load()); }));
        pool.Stop();
        const bool woke = SpinUntil([&] { return finished.load(); });
        if (!woke) pool.Start(1);  // a new job's end wakes the waiter, so the test can end
        if (!woke) pool.Wait(pool.Submit([] {}));
        waiter.join();
        EXPECT_TRUE(woke) << "Stop left the waiter asleep";
        EXPECT_FALSE(result);
        EXPECT_EQ(log.Count("[Jobs] Wait on a job that can no longer run (the job system is stopped)") +
                      log.Count("[Jobs] Wait on a job that can no longer run (it was dropped or refused)"),
                  1u);
    }
}

// Every index of the loop is covered exactly once, whatever the count, the grain and whether
// the pool runs; the runs are at most `grain` long.
TEST(JobSystem, ParallelForCoversEveryIndexOnce) {
    struct Case {
        size_t count, grain;
    };
    const Case cases[] = {{0, 0},    {0, 5},     {1, 0},     {1, 1},       {2, 1},      {7, 0},
                          {7, 1},    {7, 3},     {7, 100},   {16, 4},      {1000, 0},   {1000, 13},
                          {10000, 0}, {100003, 0}, {100003, 1}, {100003, 1000}};
    JobSystem pool;
    for (const bool running : {true, false}) {
        if (running) pool.Start(3);
        for (const Case& c : cases) {
            std::vector<std::atomic<int>> hits(c.count);
            std::atomic<size_t> longestRun{0};
            pool.ParallelFor(
                c.count,
                [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
                    size_t seen = longestRun.load();
                    while (end - begin > seen && !longestRun.compare_exchange_weak(seen, end - begin)) {
                    }
                },
                c.grain);
            size_t wrong = 0;
            for (const std::atomic<int>& h : hits) wrong += h.load() != 1;
            EXPECT_EQ(wrong, 0u) << c.count << " items, grain " << c.grain << (running ? "" : ", stopped");
            if (c.grain != 0) {
                EXPECT_LE(longestRun.load(), c.grain);
            }
        }
        pool.Stop();
    }
}

// Runs land on the workers as well as the caller; a loop inside a job works from a worker; a
// throwing run is logged and the loop still returns with every other index covered.
TEST(JobSystem, ParallelForUsesTheWorkersNestsAndSurvivesAThrow) {
    JobSystem pool;
    pool.Start(3);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    pool.ParallelFor(
        64,
        [&](size_t, size_t) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(mutex);
            threads.insert(std::this_thread::get_id());
        },
        1);
    EXPECT_GT(threads.size(), 1u);

    std::atomic<int> inner{0};
    const JobCounterPtr outer = pool.Submit([&] {
        pool.ParallelFor(500, [&](size_t begin, size_t end) { inner += static_cast<int>(end - begin); });
    });
    ASSERT_TRUE(pool.Wait(outer));
    EXPECT_EQ(inner.load(), 500);

    LogCapture log;
    std::atomic<int> covered{0};
    pool.ParallelFor(
        100,
        [&](size_t begin, size_t end) {
            if (begin == 50) throw std::runtime_error("run 50");
            covered += static_cast<int>(end - begin);
        },
        10);
    EXPECT_EQ(covered.load(), 90);
    EXPECT_EQ(log.Count("[Jobs] Job threw an exception: run 50"), 1u);
}

// The caller claims runs like any worker: with every worker held by a job, the loop still
// completes, all of it on the calling thread.
TEST(JobSystem, ParallelForCompletesOnTheCallerWhileEveryWorkerIsBusy) {
    JobSystem pool;
    pool.Start(3);
    std::vector<std::unique_ptr<WorkerBlocker>> blockers;
    for (int i = 0; i < 3; ++i) blockers.push_back(std::make_unique<WorkerBlocker>(pool));
    std::vector<std::atomic<int>> hits(1000);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::thread::id callerThread;
    const bool returned = ReturnsInTime(
        [&] {
            callerThread = std::this_thread::get_id();
            pool.ParallelFor(
                hits.size(),
                [&](size_t begin, size_t end) {
                    for (size_t i = begin; i < end; ++i) hits[i].fetch_add(1);
                    std::lock_guard lock(mutex);
                    threads.insert(std::this_thread::get_id());
                },
                7);
        },
        [&] { blockers.clear(); });
    EXPECT_TRUE(returned) << "the loop waited for busy workers instead of running itself";
    blockers.clear();
    if (!returned) return;
    size_t wrong = 0;
    for (const std::atomic<int>& h : hits) wrong += h.load() != 1;
    EXPECT_EQ(wrong, 0u);
    EXPECT_EQ(threads, (std::set<std::thread::id>{callerThread}));
}

// A run may start a loop of its own; every pair of outer and inner index is visited once, from
// the caller and from inside a job alike.
TEST(JobSystem, ParallelForNestsInsideItsOwnRunsAndInsideJobs) {
    JobSystem pool;
    pool.Start(3);
    constexpr size_t kOuter = 24, kInner = 50;
    std::vector<std::atomic<int>> hits(kOuter * kInner);
    const auto nested = [&] {
        pool.ParallelFor(
            kOuter,
            [&](size_t begin, size_t end) {
                for (size_t o = begin; o < end; ++o) {
                    pool.ParallelFor(
                        kInner,
                        [&, o](size_t b, size_t e) {
                            for (size_t i = b; i < e; ++i) hits[o * kInner + i].fetch_add(1);
                        },
                        3);
                }
            },
            1);
    };
    for (const bool fromJob : {false, true}) {
        for (std::atomic<int>& h : hits) h = 0;
        const bool returned = ReturnsInTime(
            [&] {
                if (fromJob) {
                    pool.Wait(pool.Submit(nested));
                } else {
                    nested();
                }
            },
            [] {});
        ASSERT_TRUE(returned) << (fromJob ? "from a job" : "from the caller");
        size_t wrong = 0;
        for (const std::atomic<int>& h : hits) wrong += h.load() != 1;
        EXPECT_EQ(wrong, 0u) << (fromJob ? "from a job" : "from the caller");
    }
}

// The caller returns only once a run still going on a worker has returned, and it sleeps
// meanwhile instead of spinning: it is woken by the thread that ends the last run.
TEST(JobSystem, ParallelForSleepsUntilTheLastRunOnAWorkerReturns) {
    JobSystem pool;
    pool.Start(2);
    std::atomic<int> entered{0};
    std::atomic<bool> workerRunDone{false};
    std::atomic<bool> callerRanOne{false};
    double callerCpu = 0.0;
    std::thread::id callerThread;
    const bool returned = ReturnsInTime(
        [&] {
            callerThread = std::this_thread::get_id();
            const double before = ThreadCpuSeconds();
            pool.ParallelFor(
                2,
                [&](size_t, size_t) {
                    // Both runs start before either returns, so one of them is on a worker.
                    ++entered;
                    SpinUntil([&] { return entered.load() >= 2; });
                    if (std::this_thread::get_id() == callerThread) {
                        callerRanOne = true;
                        return;
                    }
                    std::this_thread::sleep_for(std::chrono::milliseconds(200));
                    workerRunDone = true;
                },
                1);
            callerCpu = ThreadCpuSeconds() - before;
            EXPECT_TRUE(workerRunDone.load()) << "returned before the worker's run";
        },
        [] {});
    ASSERT_TRUE(returned) << "the caller was never woken";
    EXPECT_TRUE(callerRanOne.load());
    // Waiting 200 ms by spinning or yielding costs most of that in processor time.
    EXPECT_LT(callerCpu, 0.05) << "the caller kept the processor while it waited";
}

// A train of short loops with gaps between them, as a flush's batches or a frame's systems
// come: the workers are still looking when the next loop starts, so none of them sleeps (a
// voluntary context switch) in the gaps. Afterwards they do go to sleep.
TEST(JobSystem, WorkersStayAwakeBetweenTheLoopsOfATrainThenSleep) {
    constexpr unsigned kWorkers = 3;
    constexpr int kLoops = 200;
    JobSystem pool;
    pool.Start(kWorkers);
    const auto spinFor = [](double seconds) {
        const double until = nyra::core::GetTimeSeconds() + seconds;
        while (nyra::core::GetTimeSeconds() < until) {
        }
    };
    const std::thread::id caller = std::this_thread::get_id();
    const auto loopTrain = [&] {
        for (int i = 0; i < kLoops; ++i) {
            // The workers' runs take longer than the caller's: the caller waits for the last.
            pool.ParallelFor(
                8, [&](size_t, size_t) { spinFor(std::this_thread::get_id() == caller ? 2e-6 : 15e-6); }, 1);
            spinFor(60e-6);  // longer than a worker looks after a plain job
        }
    };
    // Sleeping in every gap would be kLoops switches per worker, and the caller would sleep in
    // most loops. A loaded machine that holds a thread up past the linger or the look now and
    // then costs a few; one that does so all through a train is given a few more trains.
    long workerSlept = 0;
    long callerSlept = 0;
    loopTrain();  // every worker is awake now
    for (int attempt = 0; attempt < 5; ++attempt) {
        const std::map<std::string, long> before = WorkerSwitches();
        const long callerBefore = CallerSwitches();
        loopTrain();
        callerSlept = CallerSwitches() - callerBefore;
        const std::map<std::string, long> after = WorkerSwitches();
        ASSERT_EQ(after.size(), kWorkers);
        workerSlept = 0;
        for (const auto& [name, count] : after) workerSlept = std::max(workerSlept, count - before.at(name));
        if (workerSlept <= kLoops / 4 && callerSlept <= kLoops / 4) break;
    }
    EXPECT_LE(workerSlept, kLoops / 4) << "a worker slept between the loops";
    // The caller, its own runs done, sees the others' last runs end without sleeping for them.
    EXPECT_LE(callerSlept, kLoops / 4) << "the caller slept for the others' last runs";

    // The linger is bounded: an idle pool's workers sleep in the kernel, not in a spin.
    const std::vector<pid_t> workers = WorkerThreadIds();
    ASSERT_EQ(workers.size(), kWorkers);
    for (const pid_t tid : workers) EXPECT_TRUE(SpinUntil([&] { return SleepsOnAFutex(tid); })) << tid;
}

// A caller that will start a loop after some work of its own announces it: the sleeping
// workers get up at once and are still looking when the work is done, longer than a worker
// looks after a plain wake-up. Without the loop they go back to sleep.
TEST(JobSystem, AnnouncedLoopWakesTheSleepersWhoLookUntilItComes) {
#if defined(NYRA_TEST_ASAN)
    // Measured here: the sanitizer's slower threads get up 100 to 300 us after the wake-up,
    // often past the whole linger, so what this test times does not hold there.
    GTEST_SKIP() << "wake-ups under AddressSanitizer take longer than the linger";
#endif
    constexpr unsigned kWorkers = 3;
    JobSystem pool;
    pool.Start(kWorkers);
    std::vector<pid_t> workers;
    ASSERT_TRUE(SpinUntil([&] { return (workers = WorkerThreadIds()).size() == kWorkers; })); // once named
    const auto asleep = [&](bool all) {
        size_t sleeping = 0;
        for (const pid_t tid : workers) sleeping += SleepsOnAFutex(tid) ? 1 : 0;
        return all ? sleeping == workers.size() : sleeping > 0;
    };
    // A loaded machine may hold a woken worker up past the work; it is given a few more tries.
    bool allLooking = false;
    for (int attempt = 0; attempt < 5 && !allLooking; ++attempt) {
        ASSERT_TRUE(SpinUntil([&] { return asleep(true); }));
        pool.ExpectLoop(kWorkers);
        const double until = nyra::core::GetTimeSeconds() + 100e-6;
        while (nyra::core::GetTimeSeconds() < until) {
        }
        allLooking = !asleep(false);
    }
    EXPECT_TRUE(allLooking) << "a worker slept through the announced loop";
    EXPECT_TRUE(SpinUntil([&] { return asleep(true); })) << "the workers kept looking without a loop";
}

// Three threads of a loop share one processor: the caller and two workers, which take the
// caller's processor set from the thread that starts the pool. Each run computes for 1 ms.
// Threads that kept the processor until the scheduler preempted them would only ever change
// places in the middle of a run; the loop's threads yield between runs now and then, so many
// changes fall between two whole runs.
TEST(JobSystem, ParallelForThreadsStepAsideBetweenRunsOnASharedProcessor) {
    constexpr size_t kRuns = 80;
    constexpr unsigned kWorkers = 2;
    struct Run {
        std::thread::id thread;
        double start = 0.0, stall = 0.0;
    };
    struct Places {
        bool pinned = false;
        int between = 0, halfway = 0;
    };
    const auto loopOnOneProcessor = [] {
        Places places;
        std::vector<Run> runs(kRuns);
        std::thread caller([&] {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(sched_getcpu(), &one);
            places.pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
            if (!places.pinned) return;
            JobSystem pool;
            pool.Start(kWorkers);
            pool.ParallelFor(
                kRuns,
                [&](size_t begin, size_t) {
                    const double wallStart = nyra::core::GetTimeSeconds();
                    const double cpuStart = ThreadCpuSeconds();
                    while (ThreadCpuSeconds() - cpuStart < 0.001) {
                    }
                    // The time the run spent off the processor.
                    const double stall =
                        (nyra::core::GetTimeSeconds() - wallStart) - (ThreadCpuSeconds() - cpuStart);
                    runs[begin] = {std::this_thread::get_id(), wallStart, stall};
                },
                1);
        });
        caller.join();
        std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) { return a.start < b.start; });
        for (size_t i = 1; i < kRuns; ++i) {
            if (runs[i].thread == runs[i - 1].thread) continue;
            (runs[i - 1].stall > 0.0005 ? places.halfway : places.between) += 1;
        }
        return places;
    };
    // Other processes on the same processor preempt runs too, so a loaded machine can hide the
    // steps aside in one loop; a few loops in a row cannot all hide them.
    Places places;
    for (int attempt = 0; attempt < 5; ++attempt) {
        places = loopOnOneProcessor();
        ASSERT_TRUE(places.pinned);
        if (places.between >= 5) break;
    }
    // Preempted threads change places only in the middle of a run: not once between two.
    EXPECT_GE(places.between, 5) << "the threads changed places only halfway through runs (" << places.halfway
                                 << " times)";
}
