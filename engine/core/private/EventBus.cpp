/*
 * Delivers typed events to handlers, at once through Deliver or later from a queue that
 * DispatchQueued empties. Subscribers and queue have a mutex each, and handlers run with neither
 * held here, so they may call back into the bus.
 */
#include "core/EventBus.h"

namespace nyra::core {

namespace detail {
uint32_t NextEventTypeId() {
    static std::atomic<uint32_t> next{0};
    // Relaxed order is enough, since only the uniqueness of the number matters.
    return next.fetch_add(1, std::memory_order_relaxed);
}
} // namespace detail

EventBus& EventBus::Get() {
    static EventBus instance;
    return instance;
}

uint64_t EventBus::AddSubscriber(uint32_t type, EventHandler handler) {
    std::lock_guard lock(m_SubscriberMutex);
    const uint64_t id = m_NextSubscriptionId++;
    m_Subscribers[type].push_back(EventSubscriber{id, std::move(handler)});
    return id;
}

bool EventBus::Unsubscribe(uint64_t subscriptionId) {
    std::lock_guard lock(m_SubscriberMutex);
    for (auto& [type, subscribers] : m_Subscribers) {
        for (auto it = subscribers.begin(); it != subscribers.end(); ++it) {
            if (it->id != subscriptionId) continue;
            subscribers.erase(it);
            return true;
        }
    }
    return false;
}

void EventBus::Deliver(uint32_t type, const void* event) {
    std::vector<EventSubscriber> subscribers;
    {
        std::lock_guard lock(m_SubscriberMutex);
        const auto it = m_Subscribers.find(type);
        if (it == m_Subscribers.end()) return;
        subscribers = it->second;
    }
    // The copy lets handlers change the table while the walk goes on.
    for (const EventSubscriber& subscriber : subscribers) {
        // A handler unsubscribed during the walk is still in the copy and can be called once more.
        if (subscriber.handler) subscriber.handler(event);
    }
}

void EventBus::DispatchQueued() {
    std::vector<QueuedEvent> taken;
    {
        std::lock_guard lock(m_QueueMutex);
        // The swap takes the whole batch: events queued by a handler wait for the next call, so a
        // handler that queues its own event cannot keep this loop going.
        taken.swap(m_Queue);
    }
    for (const QueuedEvent& queued : taken) Deliver(queued.type, queued.bytes.data());
}

void EventBus::Clear() {
    {
        std::lock_guard lock(m_SubscriberMutex);
        // The id counter is not reset, so an id from before the clear cannot match a later
        // subscriber.
        m_Subscribers.clear();
    }
    std::lock_guard lock(m_QueueMutex);
    m_Queue.clear();
}

size_t EventBus::GetQueuedCount() const {
    std::lock_guard lock(m_QueueMutex);
    return m_Queue.size();
}

} // namespace nyra::core
