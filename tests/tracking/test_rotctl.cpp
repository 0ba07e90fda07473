/*
 * Tests the rotctl client from its settings and text parsing up to whole exchanges over TCP. The
 * other end is either a real rotctld with Hamlib's dummy rotator, if installed, or a scripted
 * daemon that answers each command with the next reply of its list. The tests keep three outcomes
 * apart: OK, a refusal that leaves the link up, and no link. The connection state and failure
 * count show whether a bad exchange ended the connection or was only counted.
 */
#include "tracking/rotator/rotctl.h"

#include "core/event_bus.h"
#include "rotator_fixtures.h"
#include "support/log_capture.h"
#include "tracking_fixtures.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>

using namespace tracking_test;
using rotator::RotctlHandler;

namespace
{
    // Returns the handler whether or not connecting worked, so callers check is_connected()
    // themselves. The short time-out is set before connect() and keeps the test with a silent
    // daemon quick.
    std::shared_ptr<RotctlHandler> handlerFor(int port)
    {
        auto h = std::make_shared<RotctlHandler>();
        h->set_settings({{"address", "127.0.0.1"}, {"port", port}});
        h->io_timeout_ms = 500;
        h->connect();
        return h;
    }

    TEST(RotatorOptions, BuiltInRotctlFirstThenPluginBackends)
    {
        auto options = rotator::getRotatorHandlerOptions();
        ASSERT_EQ(options.size(), 1u);
        EXPECT_EQ(options[0].name, "rotctl");
        auto h = options[0].construct();
        EXPECT_EQ(h->get_id(), "rotctl");
        EXPECT_FALSE(h->is_connected());
        EXPECT_EQ(h->get_settings(), (nlohmann::json{{"address", "127.0.0.1"}, {"port", 4533}}));

        // A plugin appends its own backend through the event.
        auto id = corvane::eventBus->register_handler<rotator::RequestRotatorHandlerOptionsEvent>(
            [](rotator::RequestRotatorHandlerOptionsEvent e) { e.options.push_back({"plugin", []() { return std::make_shared<RotctlHandler>(); }}); });
        options = rotator::getRotatorHandlerOptions();
        // Done before the assertions: a failing ASSERT leaves the test at once, and the extra
        // backend would stay on the global bus for later tests.
        corvane::eventBus->unregister_handler(id);
        ASSERT_EQ(options.size(), 2u);
        EXPECT_EQ(options[1].name, "plugin");
    }

    TEST(Rotctl, DisconnectedHandlerAnswersNoLinkWithoutSending)
    {
        RotctlHandler h;
        float az = -1, el = -1;
        EXPECT_EQ(h.get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
        EXPECT_EQ(h.set_pos(1, 2), rotator::ROTATOR_NO_LINK);
        // The outputs keep their old values when there is no link, so callers must look at the
        // status before using them.
        EXPECT_EQ(az, -1);
        // The lower-level command() reports a missing link by throwing, where get_pos() and
        // set_pos() return a status.
        EXPECT_THROW(h.command("p\n", nullptr), std::exception);
    }

    TEST(Rotctl, SettingsTable)
    {
        RotctlHandler h;
        // Floating values are truncated, not rounded. A string or an absent key leaves the port
        // alone, but a boolean converts as a number, so true gives 1.
        h.set_settings({{"port", 4534.9}});
        EXPECT_EQ(h.port, 4534);
        h.set_settings({{"port", "4600"}});
        EXPECT_EQ(h.port, 4534);
        h.set_settings(nlohmann::json::object());
        EXPECT_EQ(h.port, 4534);
        h.set_settings({{"port", true}});
        EXPECT_EQ(h.port, 1);
        h.set_settings({{"address", "10.0.0.1"}});
        EXPECT_EQ(std::string(h.address), "10.0.0.1");
        EXPECT_EQ(h.get_settings()["address"], "10.0.0.1");
        // Longer than the buffer: refused, never written past its end.
        test_support::LogCapture log;
        h.set_settings({{"address", std::string(150, '1')}});
        EXPECT_EQ(std::string(h.address), "10.0.0.1");
        EXPECT_TRUE(log.contains("longer than 99 characters"));
        // The limit itself still fits. A longer address is refused whole rather than cut short, so
        // the previous one stays in use.
        h.set_settings({{"address", std::string(99, '2')}});
        EXPECT_EQ(std::string(h.address), std::string(99, '2'));
    }

    TEST(Rotctl, ReplyParsersAndCommandText)
    {
        float az = 0, el = 0;
        EXPECT_TRUE(rotator::parseRotctlPosition("12.35\n45.00\n", az, el));
        EXPECT_FLOAT_EQ(az, 12.35f);
        EXPECT_FLOAT_EQ(el, 45.0f);
        // Any whitespace may separate the two numbers, but both must be there. An error report or
        // a single number is not a position.
        EXPECT_TRUE(rotator::parseRotctlPosition("  1   2", az, el));
        EXPECT_FALSE(rotator::parseRotctlPosition("RPRT -1\n", az, el));
        EXPECT_FALSE(rotator::parseRotctlPosition("12.5\n", az, el));
        EXPECT_FALSE(rotator::parseRotctlPosition("", az, el));
        int code = 5;
        EXPECT_TRUE(rotator::parseRotctlReport("RPRT -1\n", code));
        EXPECT_EQ(code, -1);
        EXPECT_FALSE(rotator::parseRotctlReport("RPRX 0", code));
        EXPECT_EQ(rotator::formatRotctlSetPosition(12.345f, 45.0f), "P 12.35 45.00\n");
        // Written out in full, these two values would need 73 characters with two decimals; the
        // command text is held to 29.
        EXPECT_EQ(rotator::formatRotctlSetPosition(-1e30f, 1e30f).size(), 29u);
    }

    TEST(Rotctl, AgainstHamlibDummyRotator)
    {
        if (!haveRotctld())
            GTEST_SKIP() << "rotctld (libhamlib-utils) is not installed";
        Rotctld daemon;
        ASSERT_TRUE(daemon.start());
        auto h = handlerFor(daemon.port);
        ASSERT_TRUE(h->is_connected());

        // Two decimals on the wire: 12.345 becomes 12.35 (the dummy reports what it reached).
        EXPECT_EQ(h->set_pos(12.345f, 4.0f), rotator::ROTATOR_OK);
        float az = 0, el = 0;
        // The dummy takes time to move, so the position is polled until it arrives.
        EXPECT_TRUE(waitFor([&]() { return h->get_pos(&az, &el) == rotator::ROTATOR_OK && az == 12.35f && el == 4.0f; }, 15));
        EXPECT_FLOAT_EQ(az, 12.35f);

        // Out of the dummy's range: refused, and the connection stays.
        EXPECT_EQ(h->set_pos(10, 95), rotator::ROTATOR_REFUSED);
        EXPECT_TRUE(h->is_connected());
        // A refusal is a readable answer, so it does not count towards dropping the link.
        EXPECT_EQ(h->failure_count, 0);
        // Beyond 360 degrees within its travel: accepted.
        EXPECT_EQ(h->set_pos(390, 4), rotator::ROTATOR_OK);

        // The daemon goes away: the next exchange finds no answer and drops the link.
        daemon.stop();
        // One exchange without an answer is enough to drop the link, unlike unreadable replies,
        // which are counted first.
        EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
        EXPECT_FALSE(h->is_connected());
    }

    TEST(Rotctl, RefusedConnectionIsLoggedAndLeavesItDisconnected)
    {
        // Capturing starts before the handler is made, because handlerFor() already connects and
        // logs the failure.
        test_support::LogCapture log;
        auto h = handlerFor(test_support::freeLoopbackPort());
        EXPECT_FALSE(h->is_connected());
        EXPECT_TRUE(log.contains("Could not connect to Rotcld! Couldn't connect to TCP socket!"));
        h->set_settings({{"address", "not an address"}});
        h->connect();
        EXPECT_FALSE(h->is_connected());
    }

    // Reading and setting share one counter. The first three replies bring it to 3 with the link
    // still up; the fourth, "12.5", lacks its second number, so the link is dropped and the count
    // returns to 0 for the next connection.
    TEST(Rotctl, FourthUnreadableReplyInARowDropsTheLink)
    {
        ScriptedDaemon daemon({"garbage\n", "RPRT x\n", "?\n", "12.5\n"});
        auto h = handlerFor(daemon.port);
        ASSERT_TRUE(h->is_connected());
        float az, el;
        EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
        EXPECT_EQ(h->set_pos(1, 1), rotator::ROTATOR_NO_LINK);
        EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
        EXPECT_TRUE(h->is_connected());
        EXPECT_EQ(h->failure_count, 3);
        EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
        EXPECT_FALSE(h->is_connected());
        EXPECT_EQ(h->failure_count, 0);
        auto cmds = daemon.commands();
        // Four calls made four commands, so a bad reply does not cause a resend within the call.
        ASSERT_EQ(cmds.size(), 4u);
        EXPECT_EQ(cmds[1], "P 1.00 1.00\n");
    }

    TEST(Rotctl, GoodReplyResetsTheFailureCount)
    {
        ScriptedDaemon daemon({"garbage\n", "garbage\n", "RPRT 0\n", "garbage\n", "1.5\n2.5\n"});
        auto h = handlerFor(daemon.port);
        float az, el;
        h->get_pos(&az, &el);
        h->get_pos(&az, &el);
        EXPECT_EQ(h->set_pos(1, 2), rotator::ROTATOR_OK);
        // This check proves the reset. The script holds three bad replies in all, too few to drop
        // the link even if they were added up.
        EXPECT_EQ(h->failure_count, 0);
        h->get_pos(&az, &el);
        EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_OK);
        EXPECT_FLOAT_EQ(az, 1.5f);
        EXPECT_FLOAT_EQ(el, 2.5f);
        EXPECT_TRUE(h->is_connected());
    }

    TEST(Rotctl, DaemonThatHangsUpOrStallsGivesNoLinkAtOnce)
    {
        {
            ScriptedDaemon daemon({"<close>"});
            auto h = handlerFor(daemon.port);
            float az, el;
            EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
            EXPECT_FALSE(h->is_connected());
            // Sending on the dead connection again must not raise SIGPIPE.
            EXPECT_EQ(h->set_pos(1, 1), rotator::ROTATOR_NO_LINK);
        }
        {
            // Accepts and never answers: the exchange gives up after the time-out.
            ScriptedDaemon daemon({});
            auto h = handlerFor(daemon.port);
            test_support::LogCapture log;
            auto t0 = std::chrono::steady_clock::now();
            float az, el;
            EXPECT_EQ(h->get_pos(&az, &el), rotator::ROTATOR_NO_LINK);
            EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(20));
            // A time-out drops the link on the first occurrence, without waiting for a fourth
            // failure.
            EXPECT_FALSE(h->is_connected());
            EXPECT_TRUE(log.contains("did not answer"));
        }
    }
} // namespace
