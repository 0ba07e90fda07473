/*
 * Attaches a sink to the process logger and detaches it in the destructor. The sink stores
 * messages under its own mutex, as the logger may call it from other threads, and the queries work
 * on a copy taken under that mutex, from index `replayed` on.
 */
#pragma once

// Collects what the process logger writes while the object lives.

#include "core/logger.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace test_support
{
    class LogCapture
    {
        struct Sink : slog::LoggerSink
        {
            std::mutex mtx;
            std::vector<slog::LogMsg> messages;
            void receive(slog::LogMsg msg) override
            {
                std::lock_guard<std::mutex> lock(mtx);
                messages.push_back(msg);
            }
        };
        std::shared_ptr<Sink> sink = std::make_shared<Sink>();
        size_t replayed = 0;

    public:
        // The logger replays its start-up backlog into a new sink at once: skip that.
        LogCapture()
        {
            logger->add_sink(sink);
            // Taken only after add_sink: the replay goes through receive(), which locks this same
            // mutex.
            std::lock_guard<std::mutex> lock(sink->mtx);
            replayed = sink->messages.size();
        }
        ~LogCapture() { logger->del_sink(sink); }

        std::vector<slog::LogMsg> messages()
        {
            std::lock_guard<std::mutex> lock(sink->mtx);
            return std::vector<slog::LogMsg>(sink->messages.begin() + replayed, sink->messages.end());
        }

        std::string all()
        {
            std::string text;
            for (auto &m : messages())
                text += m.text + "\n";
            return text;
        }

        // Searches the joined text, so a part with a newline in it can match across two messages.
        bool contains(const std::string &part)
        {
            return all().find(part) != std::string::npos;
        }
    };
} // namespace test_support
