#pragma once

// A result that a worker thread posts for a message line of the user interface: the worker
// posts, the next frame moves it into the TimedMessage it draws. Held through a shared
// pointer by both, so a worker that outlives the panel writes into memory it still owns.

#include "widgets/timed_message.h"

#include <imgui.h>

#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace corvane
{
    struct PostedMessage
    {
        std::mutex mtx;
        std::optional<std::pair<ImColor, std::string>> message;

        void post(ImColor colour, std::string text)
        {
            std::lock_guard<std::mutex> lock(mtx);
            message = std::make_pair(colour, std::move(text));
        }

        // User-interface thread, before drawing `line`.
        void deliverTo(widgets::TimedMessage &line)
        {
            std::lock_guard<std::mutex> lock(mtx);
            if (message)
                line.set_message(message->first, message->second);
            message.reset();
        }
    };
} // namespace corvane
