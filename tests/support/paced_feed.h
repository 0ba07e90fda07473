#pragma once

// Messages through a publisher to a subscriber that attaches at a moment nobody can tell
// (nngcat dialling a module's publisher). A publisher drops what is sent before a subscriber
// listens, and a subscriber that falls behind loses messages from its own queue, so neither
// the first messages nor a steady feed say whether the publisher lost one. Once the
// subscriber has one message, the feed is paced instead: each further message is sent only
// once the one before it arrived, so the subscriber never lags, and every one of them must
// arrive, whole and in order.

#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace test_support
{
    // nngcat's --hex line ("\x61\x62") back to bytes.
    inline std::vector<uint8_t> bytesOfNngcatHex(const std::string &line)
    {
        std::vector<uint8_t> out;
        for (size_t i = 0; i + 3 < line.size(); i++)
            if (line[i] == '\\' && line[i + 1] == 'x')
                out.push_back((uint8_t)std::stoul(line.substr(i + 2, 2), nullptr, 16)), i += 3;
        return out;
    }

    struct PacedFeed
    {
        std::function<void(int)> send;                           // sends message number i
        std::function<std::string()> receive;                    // the subscriber's next message; empty when none came in time
        std::function<bool(const std::string &, int)> is;        // whether a message received is message number i
    };

    // Sends messages 0, 1, ... every 10 ms until the subscriber has one, then `paced` more,
    // each once the one before it arrived. Those sent every 10 ms may be lost on the way
    // (the subscriber was not there yet, or lagged); each that arrives comes after the one
    // before it. The paced ones must all arrive, in order.
    inline ::testing::AssertionResult pacedMessagesArrive(const PacedFeed &feed, int paced)
    {
        std::atomic<int> sent{-1};
        std::string first;
        {
            RepeatingThread feeder(
                [&](int i) {
                    feed.send(i);
                    sent = i;
                },
                std::chrono::milliseconds(10));
            first = feed.receive();
        }
        const int last = sent;
        if (first.empty())
            return ::testing::AssertionFailure() << "no message arrived of the " << last + 1 << " sent";
        int at = -1;
        for (int i = 0; i <= last && at < 0; i++)
            if (feed.is(first, i))
                at = i;
        if (at < 0)
            return ::testing::AssertionFailure() << "the first message that arrived is none of those sent";

        for (int k = 1; k <= paced; k++)
        {
            const int number = last + k;
            feed.send(number);
            // Before the first paced one, what was on its way when the feed stopped.
            for (int early = 0;; early++)
            {
                const std::string got = feed.receive();
                if (got.empty())
                    return ::testing::AssertionFailure() << "paced message " << k << " never arrived";
                if (feed.is(got, number))
                    break;
                int earlier = -1;
                for (int i = at + 1; k == 1 && i <= last && earlier < 0; i++)
                    if (feed.is(got, i))
                        earlier = i;
                if (earlier < 0)
                    return ::testing::AssertionFailure() << "paced message " << k << " was lost or changed: what arrived in its place is no message sent after "
                                                         << at;
                at = earlier;
                if (early > last)
                    return ::testing::AssertionFailure() << "more messages arrived than were sent";
            }
            at = number;
        }
        return ::testing::AssertionSuccess();
    }
} // namespace test_support
