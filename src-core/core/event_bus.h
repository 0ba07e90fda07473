#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace corvane
{
    // Process-wide publish/subscribe. Event types are matched by their typeid name so
    // that an event fired in one shared object reaches handlers registered in another.
    class EventBus
    {
    public:
        struct HandlerEntry
        {
            uint64_t id;
            std::string type_name;
            std::function<void(void *)> handler;
        };

    private:
        std::vector<HandlerEntry> handlers;
        uint64_t next_id = 1;
        std::mutex mtx;

    public:
        template <typename T>
        uint64_t register_handler(std::function<void(T)> fun)
        {
            std::lock_guard<std::mutex> lock(mtx);
            uint64_t id = next_id++;
            handlers.push_back({id, typeid(T).name(), [fun](void *evt) { fun(*(T *)evt); }});
            return id;
        }

        void unregister_handler(uint64_t id)
        {
            std::lock_guard<std::mutex> lock(mtx);
            for (auto it = handlers.begin(); it != handlers.end(); ++it)
            {
                if (it->id == id)
                {
                    handlers.erase(it);
                    return;
                }
            }
        }

        // The identifier the next registration will receive.
        uint64_t peek_next_id()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return next_id;
        }

        // Removes every handler registered with an identifier of `first_id` or later:
        // undoes the registrations of a set-up step that failed half-way (a plugin's
        // init()). Meant for start-up, when nothing else registers concurrently.
        void unregister_handlers_from(uint64_t first_id)
        {
            std::lock_guard<std::mutex> lock(mtx);
            std::vector<HandlerEntry> kept;
            for (auto &entry : handlers)
                if (entry.id < first_id)
                    kept.push_back(std::move(entry));
            handlers = std::move(kept);
        }

        // Handlers run on the firing thread, on a copy of the list taken under the lock,
        // so they may register, remove or fire without deadlock.
        void fire_event_by_name(const std::string &key, void *payload)
        {
            std::vector<HandlerEntry> copy;
            {
                std::lock_guard<std::mutex> lock(mtx);
                copy = handlers;
            }
            for (auto &entry : copy)
                if (entry.type_name == key)
                    entry.handler(payload);
        }

        template <typename T>
        void fire_event(T evt)
        {
            fire_event_by_name(typeid(T).name(), &evt);
        }
    };

    extern std::shared_ptr<EventBus> eventBus;
} // namespace corvane
