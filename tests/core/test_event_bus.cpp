/*
 * Checks that the event bus picks handlers by event type, runs them in registration order and
 * stays usable after a nested fire or an exception. PingEvent carries a reference to the test's
 * own vector, so its handlers record their runs there in order.
 */
#include "core/event_bus.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace
{
    struct PingEvent
    {
        std::vector<int> &calls;
        int tag;
    };
    struct OtherEvent
    {
    };
} // namespace

TEST(EventBus, CallsHandlersOfTheTypeInRegistrationOrder)
{
    corvane::EventBus bus;
    std::vector<int> calls;
    uint64_t a = bus.register_handler<PingEvent>([](PingEvent e) { e.calls.push_back(1); });
    uint64_t b = bus.register_handler<PingEvent>([](PingEvent e) { e.calls.push_back(2); });
    // Pushes 99 if a PingEvent wrongly reaches a handler of another type. It also takes id 3.
    bus.register_handler<OtherEvent>([&](OtherEvent) { calls.push_back(99); });
    EXPECT_EQ(a, 1u);
    EXPECT_EQ(b, 2u);
    bus.fire_event<PingEvent>({calls, 0});
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));

    bus.unregister_handler(a);
    bus.unregister_handler(12345);
    // Ids are counted across event types and not reused: 1 to 3 were handed out, so this is 4
    // although 1 was removed.
    EXPECT_EQ(bus.register_handler<OtherEvent>([](OtherEvent) {}), 4u);
    calls.clear();
    bus.fire_event<PingEvent>({calls, 0});
    EXPECT_EQ(calls, (std::vector<int>{2}));
}

TEST(EventBus, HandlersMayRegisterAndFireDuringAFire)
{
    corvane::EventBus bus;
    std::vector<int> calls;
    bool registered = false;
    bus.register_handler<PingEvent>([&](PingEvent e) {
        e.calls.push_back(1);
        if (!registered)
        {
            registered = true;
            bus.register_handler<PingEvent>([](PingEvent e) { e.calls.push_back(2); });
            // Fires a type that has no handler, from inside a running fire.
            bus.fire_event<OtherEvent>({});
        }
    });
    bus.fire_event<PingEvent>({calls, 0});
    // A handler added during a fire waits for the next one.
    EXPECT_EQ(calls, (std::vector<int>{1}));
    bus.fire_event<PingEvent>({calls, 0});
    EXPECT_EQ(calls, (std::vector<int>{1, 1, 2}));
}

TEST(EventBus, AThrowingHandlerStopsTheFireButNotTheBus)
{
    corvane::EventBus bus;
    std::vector<int> calls;
    bool fail = true;
    bus.register_handler<PingEvent>([&](PingEvent e) {
        if (fail)
            throw std::runtime_error("handler failed");
        e.calls.push_back(1);
    });
    bus.register_handler<PingEvent>([](PingEvent e) { e.calls.push_back(2); });
    EXPECT_THROW(bus.fire_event<PingEvent>({calls, 0}), std::runtime_error);
    // The throw also kept the second handler from running.
    EXPECT_TRUE(calls.empty());
    fail = false;
    bus.fire_event<PingEvent>({calls, 0});
    EXPECT_EQ(calls, (std::vector<int>{1, 2}));
}
