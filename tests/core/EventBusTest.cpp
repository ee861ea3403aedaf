/*
 * Exercises an event bus that calls subscribers in two ways: Publish runs them before it returns,
 * while Enqueue stores a copy that waits for DispatchQueued. Handlers are picked by the event's
 * type and called in the order they subscribed. They may publish, enqueue or unsubscribe while
 * running, and other threads may enqueue during a dispatch.
 */
#include "core/EventBus.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using nyra::core::EventBus;
using nyra::core::EventTypeId;

namespace {

struct HitEvent {
    int damage;
    float x;
};
struct OtherEvent {
    int value;
};
// The id test needs both types unused until it runs, since an id is drawn at first use. Using
// either in a test placed before it could break the b == a + 1 check.
struct FreshA {};
struct FreshB {};

} // namespace

TEST(EventBus, TypeIdsAreDrawnInOrderOfFirstUse) {
    const uint32_t a = EventTypeId<FreshA>();
    const uint32_t b = EventTypeId<FreshB>();
    EXPECT_EQ(b, a + 1);
    EXPECT_EQ(EventTypeId<FreshA>(), a);
    EXPECT_EQ(EventTypeId<const FreshA&>(), a);
}

TEST(EventBus, PublishDeliversAtOnceToThatTypeOnly) {
    EventBus bus;
    std::vector<std::string> seen;
    bus.Subscribe<HitEvent>([&](const HitEvent& e) { seen.push_back("first " + std::to_string(e.damage)); });
    bus.Subscribe<HitEvent>([&](const HitEvent& e) { seen.push_back("second " + std::to_string(e.damage)); });
    bus.Subscribe<OtherEvent>([&](const OtherEvent&) { seen.push_back("other"); });
    bus.Publish(HitEvent{7, 1.5f});
    EXPECT_EQ(seen, (std::vector<std::string>{"first 7", "second 7"}));
    bus.Publish(FreshB{});  // nobody listens: nothing happens
    EXPECT_EQ(seen.size(), 2u);
}

TEST(EventBus, QueuedEventsWaitForDispatchInOrder) {
    EventBus bus;
    std::vector<int> seen;
    bus.Subscribe<HitEvent>([&](const HitEvent& e) { seen.push_back(e.damage); });
    {
        HitEvent local{1, 0.0f};
        bus.Enqueue(local);
        local.damage = 99;  // the queue holds a copy
    }
    bus.Enqueue(HitEvent{2, 0.0f});
    bus.Enqueue(OtherEvent{5});  // no subscriber: dropped at dispatch
    EXPECT_TRUE(seen.empty());
    bus.DispatchQueued();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(bus.GetQueuedCount(), 0u);
}

TEST(EventBus, EventEnqueuedByAHandlerWaitsForTheNextDispatch) {
    EventBus bus;
    int delivered = 0;
    bus.Subscribe<OtherEvent>([&](const OtherEvent& e) {
        ++delivered;
        // A dispatch delivers only what was queued when it began. Starting from 2, the first three
        // dispatches deliver 2, 1 and 0, and the fourth finds the queue empty.
        if (e.value > 0) bus.Enqueue(OtherEvent{e.value - 1});
    });
    bus.Enqueue(OtherEvent{2});
    bus.DispatchQueued();
    EXPECT_EQ(delivered, 1);
    bus.DispatchQueued();
    EXPECT_EQ(delivered, 2);
    bus.DispatchQueued();
    bus.DispatchQueued();
    EXPECT_EQ(delivered, 3);
}

TEST(EventBus, HandlersMayChangeSubscriptionsWhileBeingCalled) {
    EventBus bus;
    int first = 0;
    int second = 0;
    uint64_t firstId = 0;
    // The handler captures firstId by reference because the id exists only once Subscribe has
    // returned. Unsubscribing inside the call does not cost the second handler its turn, so it
    // counts both publishes.
    firstId = bus.Subscribe<HitEvent>([&](const HitEvent&) {
        ++first;
        EXPECT_TRUE(bus.Unsubscribe(firstId));
        bus.Publish(OtherEvent{1});  // re-entrant publish takes no lock held by us
    });
    bus.Subscribe<HitEvent>([&](const HitEvent&) { ++second; });
    bus.Publish(HitEvent{});
    bus.Publish(HitEvent{});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    EXPECT_FALSE(bus.Unsubscribe(firstId));
}

TEST(EventBus, ClearDropsSubscribersAndQueue) {
    EventBus bus;
    int delivered = 0;
    bus.Subscribe<HitEvent>([&](const HitEvent&) { ++delivered; });
    bus.Enqueue(HitEvent{});
    bus.Clear();
    EXPECT_EQ(bus.GetQueuedCount(), 0u);
    bus.DispatchQueued();
    bus.Publish(HitEvent{});
    EXPECT_EQ(delivered, 0);
}

TEST(EventBus, OtherThreadsMayEnqueueWhileTheMainThreadDispatches) {
    EventBus bus;
    int total = 0;
    // The total needs no lock: handlers run in the thread that dispatches, which is this one. The
    // last dispatch after the joins collects what the first fifty missed: 4 threads x 500 events =
    // 2000.
    bus.Subscribe<OtherEvent>([&](const OtherEvent& e) { total += e.value; });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        producers.emplace_back([&] {
            for (int i = 0; i < 500; ++i) bus.Enqueue(OtherEvent{1});
        });
    }
    for (int i = 0; i < 50; ++i) bus.DispatchQueued();
    for (std::thread& t : producers) t.join();
    bus.DispatchQueued();
    EXPECT_EQ(total, 2000);
}
