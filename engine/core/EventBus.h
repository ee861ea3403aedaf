// Typed events from publishers to subscribers, delivered at once on the publishing thread
// (Publish) or queued and delivered by the main loop's once-per-frame DispatchQueued (Enqueue).
//
//   const uint64_t id = EventBus::Get().Subscribe<PhysicsContactEvent>(
//       [](const PhysicsContactEvent& e) { ... });
//   EventBus::Get().Enqueue(PhysicsContactEvent{...});
//   EventBus::Get().Unsubscribe(id);
//
// Any thread. The bus holds its locks only to copy or swap; handlers run with no lock held, so
// they may publish, enqueue, subscribe and unsubscribe.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace nyra::core {

namespace detail {
uint32_t NextEventTypeId();
}

// The id of event type T: drawn from one process-wide counter the first time T is used (the
// first type gets 0). Ids depend on that order, so they are never stored or sent.
template <typename T>
uint32_t EventTypeId() {
    using Plain = std::remove_cvref_t<T>;
    if constexpr (!std::is_same_v<Plain, T>) {
        return EventTypeId<Plain>();
    } else {
        static const uint32_t id = detail::NextEventTypeId();
        return id;
    }
}

using EventHandler = std::function<void(const void* event)>;

struct EventSubscriber {
    uint64_t id = 0;
    EventHandler handler;
};

class EventBus {
public:
    static EventBus& Get();

    // Calls `handler` for every event of type T from now on; returns the id for Unsubscribe
    // (never 0).
    template <typename T, typename Handler>
    uint64_t Subscribe(Handler&& handler) {
        return AddSubscriber(EventTypeId<T>(),
                             [fn = std::forward<Handler>(handler)](const void* event) {
                                 fn(*static_cast<const T*>(event));
                             });
    }
    // False when no subscription has that id. A handler already copied by a delivery in
    // progress on another thread may still be called once.
    bool Unsubscribe(uint64_t subscriptionId);

    // Delivers the event at once on the calling thread, in subscription order.
    template <typename T>
    void Publish(const T& event) {
        Deliver(EventTypeId<T>(), &event);
    }

    // Copies the event by bytes for the next DispatchQueued.
    template <typename T>
    void Enqueue(const T& event) {
        static_assert(std::is_trivially_copyable_v<T>, "queued events are copied by bytes");
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "queued events keep the heap's alignment");
        QueuedEvent queued{EventTypeId<T>(), std::vector<unsigned char>(sizeof(T))};
        std::memcpy(queued.bytes.data(), &event, sizeof(T));
        std::lock_guard lock(m_QueueMutex);
        m_Queue.push_back(std::move(queued));
    }

    // Delivers the events queued so far, oldest first, and empties the queue. Events that
    // handlers enqueue meanwhile wait for the next call. Main thread.
    void DispatchQueued();

    // Drops every subscriber and every queued event.
    void Clear();

    size_t GetQueuedCount() const;

private:
    struct QueuedEvent {
        uint32_t type = 0;
        std::vector<unsigned char> bytes;
    };

    uint64_t AddSubscriber(uint32_t type, EventHandler handler);
    void Deliver(uint32_t type, const void* event);

    mutable std::mutex m_SubscriberMutex;
    std::unordered_map<uint32_t, std::vector<EventSubscriber>> m_Subscribers;
    uint64_t m_NextSubscriptionId = 1;
    mutable std::mutex m_QueueMutex;
    std::vector<QueuedEvent> m_Queue;
};

} // namespace nyra::core
