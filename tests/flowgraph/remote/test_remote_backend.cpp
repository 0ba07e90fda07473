// The remote-control backend interface (locking, results and "upd" notifications around an
// implementation) and the byte form of stream events.

#include "handlers/experimental/decoupled/stream_message.h"
#include "remote_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
    using namespace remote_test;
    using corvane::handlers::decodeStreamMessage;
    using corvane::handlers::encodeStreamMessage;
    using corvane::handlers::StreamMessageView;

    struct BackendTest : ::testing::Test
    {
        std::shared_ptr<TableBackend> backend = std::make_shared<TableBackend>();
        StreamLog log;

        void SetUp() override
        {
            // Filled directly instead of through set_cfg, so each test starts with no recorded
            // writes and no events.
            backend->values["a"] = 1;
            backend->values["b"] = 2;
            backend->set_stream_callback(log.receiver());
        }
    };

    // A whole JSON value passed to set_cfg becomes one write per member, and the answer is the
    // largest of their results.
    TEST_F(BackendTest, WritesAnswerTheLargestResultAndNotifyEveryKey)
    {
        using O = nlohmann::ordered_json;
        struct Case
        {
            const char *what;
            O values;
            int result;
            std::vector<std::string> writes;
        };
        // The refused key comes first on purpose: the result must stay 2 although the later write
        // succeeds. An ordered object is needed, as a plain one would sort "b" before "x".
        O rejected_first = O::object();
        rejected_first["x"] = 5; // unknown: refused
        rejected_first["b"] = 7;
        // Array elements are written under their index as text. The table has no "0" or "1", so
        // both are refused and the result is 2. Null and an empty object cause no write and answer
        // 0.
        const std::vector<Case> cases = {
            {"empty object", O::object(), 0, {}},
            {"null", O(), 0, {}},
            {"refused then applied", rejected_first, 2, {"x", "b"}},
            {"array by index", O::array({10, 20}), 2, {"0", "1"}},
            {"scalar under the empty key", O(3), 2, {""}},
        };
        for (const auto &c : cases)
        {
            SCOPED_TRACE(c.what);
            // The cases share one backend, so its records are reset each time; the table itself is
            // not, which the check after the loop relies on.
            backend->writes.clear();
            log.clear();
            EXPECT_EQ(backend->set_cfg(c.values), c.result);
            EXPECT_EQ(backend->writes, c.writes);
            auto events = log.all();
            // Refused keys notify as well, so events match attempted writes one to one. They are
            // read without waiting: notification has to happen before set_cfg returns.
            ASSERT_EQ(events.size(), c.writes.size());
            for (auto &e : events)
            {
                EXPECT_EQ(e.name, "upd");
                EXPECT_TRUE(e.null_data);
                EXPECT_TRUE(e.payload.empty());
            }
        }
        EXPECT_EQ(backend->get_cfg("b"), 7) << "the applied member of a partly refused write stays applied";
    }

    TEST_F(BackendTest, AFailedOrThrowingWriteStillNotifiesOnce)
    {
        // "a" makes the implementation throw and "b" makes it return a failure. Both must reach
        // the caller as 2, so set_cfg has to catch the exception.
        backend->throwing.insert("a");
        backend->rejected.insert("b");
        for (const char *key : {"a", "b"})
        {
            log.clear();
            EXPECT_EQ(backend->set_cfg(key, 9), 2) << key;
            EXPECT_EQ(log.named("upd").size(), 1u) << key;
        }
        EXPECT_THROW(backend->get_cfg("a"), std::runtime_error) << "reads pass the implementation's errors on";
        // An unknown key reads as null instead of raising an error.
        EXPECT_TRUE(backend->get_cfg("unknown").is_null());
    }

    TEST_F(BackendTest, WritesWithoutAReceiverAndUnknownCommands)
    {
        // With no receiver the notification is skipped, but the write must still be applied.
        backend->set_stream_callback(nullptr);
        EXPECT_EQ(backend->set_cfg("a", 4), 0);
        EXPECT_EQ(backend->get_cfg("a"), 4);
        // Null, a number and an object with an unknown "cmd" get the same answer. Comparing the
        // dumped text also fixes the member order, "res" before "error".
        for (const nlohmann::json &command : {nlohmann::json(), nlohmann::json(1), nlohmann::json({{"cmd", "x"}})})
            EXPECT_EQ(backend->handleCommand(command).dump(), R"({"res":false,"error":"Unknown command!"})");
    }

    // Byte vectors worked out by hand from the layout: N, the name, L big-endian, the payload
    // as given (a float or integer payload keeps the machine's little-endian order).
    TEST(StreamMessage, EncodesTheLayoutByteForByte)
    {
        // An empty payload still carries its four length bytes: 1 + 3 + 4 = 8 bytes.
        EXPECT_EQ(encodeStreamMessage("upd", nullptr, 0), (std::vector<uint8_t>{0x03, 'u', 'p', 'd', 0x00, 0x00, 0x00, 0x00}));

        float half = 0.5f; // 0x3F000000
        // The name has 12 characters, hence 0x0C, and the total is 1 + 12 + 4 + 4 = 21 bytes.
        std::vector<uint8_t> usage = {0x0C, 'b', 'u', 'f', 'f', 'e', 'r', '_', 'u', 's', 'a', 'g', 'e', 0x00, 0x00, 0x00, 0x04,
                                      0x00, 0x00, 0x00, 0x3F};
        EXPECT_EQ(encodeStreamMessage("buffer_usage", &half, 4), usage);
        EXPECT_EQ(usage.size(), 21u);

        // All eight bytes differ, so any change of order shows. The length in front is big-endian
        // while the payload starts with its lowest byte, 0x08.
        uint64_t bytes = 0x0102030405060708ULL;
        EXPECT_EQ(encodeStreamMessage("rec_size", &bytes, 8),
                  (std::vector<uint8_t>{0x08, 'r', 'e', 'c', '_', 's', 'i', 'z', 'e', 0x00, 0x00, 0x00, 0x08, 0x08, 0x07, 0x06, 0x05, 0x04,
                                        0x03, 0x02, 0x01}));

        // 65536 floats are 262144 bytes, or 0x00040000, so the length needs more than its two low
        // bytes. The one different value makes a payload shifted by whole floats noticeable.
        std::vector<float> spectrum(65536, -42.0f);
        spectrum[1] = 3.0f;
        std::vector<uint8_t> fft = encodeStreamMessage("fft", spectrum.data(), spectrum.size() * 4);
        ASSERT_EQ(fft.size(), spectrum.size() * 4 + 8);
        EXPECT_EQ(std::vector<uint8_t>(fft.begin(), fft.begin() + 8), (std::vector<uint8_t>{0x03, 'f', 'f', 't', 0x00, 0x04, 0x00, 0x00}));
        EXPECT_EQ(std::memcmp(fft.data() + 8, spectrum.data(), spectrum.size() * 4), 0);

        // The name length is a single byte, so 255 is the longest name that fits; 256 must be
        // refused rather than wrap to 0.
        EXPECT_NO_THROW(encodeStreamMessage(std::string(255, 'n'), nullptr, 0));
        EXPECT_THROW(encodeStreamMessage(std::string(256, 'n'), nullptr, 0), std::runtime_error);
    }

    TEST(StreamMessage, DecodesWhatFitsAndRefusesTheRest)
    {
        struct Case
        {
            const char *what;
            std::vector<uint8_t> bytes;
            bool ok;
            std::string name;
            size_t length;
            // The start of the expected error text; not looked at when ok is true.
            const char *reason;
        };
        // Lengths are set against the bytes present: 0x10 claims a 16-byte name where four bytes
        // follow, and a payload length of 3 has one byte behind it. The last two cases also lack
        // their payload but must report "oversized", so the size limit is checked before
        // truncation.
        const std::vector<Case> cases = {
            {"upd", {0x03, 'u', 'p', 'd', 0, 0, 0, 0}, true, "upd", 0, ""},
            {"empty name", {0x00, 0, 0, 0, 1, 0xAB}, true, "", 1, ""},
            {"payload", {0x01, 'x', 0, 0, 0, 2, 0xAA, 0xBB}, true, "x", 2, ""},
            {"nothing", {}, false, "", 0, "truncated"},
            {"short header", {0x03, 'u', 'p', 'd', 0}, false, "", 0, "truncated"},
            {"name past the end", {0x10, 'a', 'b', 0, 0}, false, "", 0, "truncated"},
            {"payload past the end", {0x01, 'x', 0, 0, 0, 3, 0xAA}, false, "", 0, "truncated"},
            {"bytes after the payload", {0x01, 'x', 0, 0, 0, 1, 0xAA, 0xBB}, false, "", 0, "garbage"},
            {"length of 2^31", {0x01, 'x', 0x80, 0, 0, 0}, false, "", 0, "oversized"},
            {"length of 2^32 - 1", {0x00, 0xFF, 0xFF, 0xFF, 0xFF}, false, "", 0, "oversized"},
        };
        for (const auto &c : cases)
        {
            SCOPED_TRACE(c.what);
            StreamMessageView view;
            std::string error;
            ASSERT_EQ(decodeStreamMessage(c.bytes.data(), c.bytes.size(), view, error), c.ok) << error;
            if (!c.ok)
            {
                // rfind with position 0 can match at the start only, so this tests for a prefix
                // and leaves the rest of the message free.
                EXPECT_EQ(error.rfind(c.reason, 0), 0u) << error;
                continue;
            }
            EXPECT_EQ(std::string(view.name), c.name);
            EXPECT_EQ(view.length, c.length);
            // The payload pointer is null exactly when the length is 0.
            EXPECT_EQ(view.payload == nullptr, c.length == 0);
            if (c.length > 0)
            {
                // Nothing may follow the payload, so it must equal the last length bytes. In the
                // "payload" case that is offset 8 - 2 = 6, where 0xAA stands.
                EXPECT_EQ(std::memcmp(view.payload, c.bytes.data() + c.bytes.size() - c.length, c.length), 0);
            }
        }
    }
} // namespace
