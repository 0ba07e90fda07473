#pragma once

// Collects what the process logger writes while the object lives.

#include "core/logger.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_support
{
    class LogCapture
    {
        struct Sink : slog::LoggerSink
        {
            std::mutex mtx;
            std::vector<slog::LogMsg> messages;
            // A new sink is first handed the logger's start-up backlog, on the thread that adds
            // it and before any other thread can log: those lines predate the capture.
            bool adding = false;
            std::thread::id adding_thread;

            void receive(slog::LogMsg msg) override
            {
                std::lock_guard<std::mutex> lock(mtx);
                if (adding && std::this_thread::get_id() == adding_thread)
                    return;
                messages.push_back(std::move(msg));
            }
        };
        std::shared_ptr<Sink> sink = std::make_shared<Sink>();

    public:
        LogCapture()
        {
            {
                std::lock_guard<std::mutex> lock(sink->mtx);
                sink->adding = true;
                sink->adding_thread = std::this_thread::get_id();
            }
            logger->add_sink(sink);
            std::lock_guard<std::mutex> lock(sink->mtx);
            sink->adding = false;
        }
        ~LogCapture() { logger->del_sink(sink); }
        LogCapture(const LogCapture &) = delete;
        LogCapture &operator=(const LogCapture &) = delete;

        std::vector<slog::LogMsg> messages()
        {
            std::lock_guard<std::mutex> lock(sink->mtx);
            return sink->messages;
        }

        // Every captured text, one per line.
        std::string all()
        {
            std::string text;
            for (auto &m : messages())
                text += m.text + "\n";
            return text;
        }

        bool contains(const std::string &part) { return all().find(part) != std::string::npos; }

        // Lines containing the text (at the level, when one is given).
        int count(const std::string &text, int level = -1)
        {
            int n = 0;
            for (auto &m : messages())
                if (m.text.find(text) != std::string::npos && (level < 0 || m.level == level))
                    n++;
            return n;
        }

        // Whether a line is exactly the text (at the level, when one is given).
        bool hasLine(const std::string &text, int level = -1)
        {
            for (auto &m : messages())
                if (m.text == text && (level < 0 || m.level == level))
                    return true;
            return false;
        }
    };
} // namespace test_support
