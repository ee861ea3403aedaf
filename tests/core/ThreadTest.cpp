// A thread's signal stack and stack bounds: what a fatal-signal handler relies on after the
// thread ran out of its own stack.
#include "core/Thread.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdint>
#include <thread>

extern "C" void* __libc_stack_end;

using nyra::core::GetThreadStackBounds;
using nyra::core::PrepareSignalStack;

namespace {

struct ThreadFacts {
    bool boundsBefore = true;
    bool boundsAfter = false;
    bool frameInside = false;
    bool altStackOn = false;
    bool sameStackTwice = false;
};

ThreadFacts PrepareAndLook() {
    ThreadFacts facts;
    uintptr_t low = 0, high = 0;
    facts.boundsBefore = GetThreadStackBounds(low, high);
    PrepareSignalStack();
    facts.boundsAfter = GetThreadStackBounds(low, high);
    // The frame, not a local's address: a sanitizer may keep locals elsewhere.
    const auto at = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    facts.frameInside = low < at && at < high;
    stack_t first{}, second{};
    sigaltstack(nullptr, &first);
    facts.altStackOn = (first.ss_flags & SS_DISABLE) == 0 && first.ss_size >= 64 * 1024;
    // A second call keeps the stack it has.
    PrepareSignalStack();
    sigaltstack(nullptr, &second);
    facts.sameStackTwice = first.ss_sp == second.ss_sp;
    return facts;
}

} // namespace

TEST(ThreadSignalStack, AThreadThatPreparedHasASignalStackAndKnowsItsBounds) {
    ThreadFacts facts;
    std::thread([&facts] { facts = PrepareAndLook(); }).join();
    EXPECT_FALSE(facts.boundsBefore) << "nothing is known before the thread prepared";
    EXPECT_TRUE(facts.boundsAfter);
    EXPECT_TRUE(facts.frameInside);
    EXPECT_TRUE(facts.altStackOn);
    EXPECT_TRUE(facts.sameStackTwice);
}

TEST(ThreadSignalStack, TheMainThreadsBoundsStopBelowTheArgumentsAndEnvironment) {
    PrepareSignalStack();
    uintptr_t low = 0, high = 0;
    ASSERT_TRUE(GetThreadStackBounds(low, high));
    EXPECT_EQ(high, reinterpret_cast<uintptr_t>(__libc_stack_end));
    const auto frame = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
    EXPECT_LT(frame, high);
    EXPECT_GT(frame, low);
}
