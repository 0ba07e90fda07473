/*
 * Runs the MQTT client against a real mosquitto broker that the fixture starts on a loopback port.
 * The client's callback puts messages into an Inbox, where the test thread waits for a given count
 * and then checks a copy. Where another connection or program publishes, the test first
 * subscribes, proves the subscription with a probe and empties the inbox, or the message could be
 * sent too early. Errors that arise after connecting show up as exceptions from a later call, so
 * those tests publish repeatedly until one is thrown or a deadline passes.
 */
#include "core/exception.h"
#include "core/net/mqtt_client.h"

#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <mutex>
#include <sys/resource.h>
#include <thread>

namespace
{
    using namespace std::chrono_literals;

    struct Received
    {
        std::string topic;
        std::vector<uint8_t> payload;
    };

    // Messages a callback collected, with a wait for the n-th.
    class Inbox
    {
        // Guards messages, which the callback fills while the test thread is blocked in waitFor().
        std::mutex mtx;
        std::condition_variable cv;
        std::vector<Received> messages;

    public:
        // The returned function holds a pointer to this Inbox, so the Inbox must outlive the
        // client. Tests declare it first, which makes it the later of the two to be destroyed.
        corvane::MQTTClient::callback_t callback()
        {
            return [this](std::string topic, uint8_t *data, int length) {
                std::lock_guard<std::mutex> lock(mtx);
                // The bytes are copied because the test reads them after the callback has
                // returned. A length of 0 gives an empty vector.
                messages.push_back({topic, std::vector<uint8_t>(data, data + length)});
                cv.notify_all();
            };
        }
        // Counts what has arrived since the last clear(), including messages that came before this
        // call. Returns false on a timeout; the long default costs time only when a message is
        // missing.
        bool waitFor(size_t n, std::chrono::milliseconds timeout = 20000ms)
        {
            std::unique_lock<std::mutex> lock(mtx);
            return cv.wait_for(lock, timeout, [&] { return messages.size() >= n; });
        }
        // Returns a copy, so a caller can loop over it without the lock while further messages
        // arrive.
        std::vector<Received> all()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return messages;
        }
        void clear()
        {
            std::lock_guard<std::mutex> lock(mtx);
            messages.clear();
        }
    };

    // A broker handles one connection's packets in order, so once a client's own message
    // on a subscribed topic comes back the subscription is in force for every publisher.
    void confirmSubscription(corvane::MQTTClient &client, Inbox &inbox, const std::string &topic)
    {
        // The inbox must be empty on entry, or an older message would pass for the probe. The
        // topic must match the client's subscription, as "load/probe" matches "load/#".
        const std::string probe = "probe";
        client.publish(topic, (const uint8_t *)probe.data(), (int)probe.size(), MQTT_PUBLISH_QOS_1);
        ASSERT_TRUE(inbox.waitFor(1)) << "subscription to " << topic << " not confirmed";
        // Removes the probe so that the test's own waitFor(n) counts from zero.
        inbox.clear();
    }

    // A mosquitto broker of its own on a free loopback port.
    class MqttTest : public ::testing::Test
    {
    protected:
        // Members are initialised in this order and destroyed in reverse: dir needs scratch.path,
        // and the broker goes before the directory that holds its configuration.
        test_support::TempDir scratch;
        const std::string dir = scratch.path;
        int port = 0;
        std::unique_ptr<test_support::ChildProcess> broker;

        void SetUp() override
        {
            port = test_support::freeLoopbackPort();
            // The temporary stream is closed at the end of this statement, so the file is complete
            // before the broker reads it.
            std::ofstream(dir + "/mosquitto.conf") << "listener " << port << " 127.0.0.1\n"
                                                   << "allow_anonymous true\npersistence false\n"
                                                   << "log_dest none\n";
            startBroker();
        }

        // Also used to restart on the same port, by tests that have first reset the old broker to
        // release it.
        void startBroker(const std::string &config = "mosquitto.conf")
        {
            broker = std::make_unique<test_support::ChildProcess>(
                std::vector<std::string>{"/usr/sbin/mosquitto", "-c", dir + "/" + config}, false);
            // Polls by connecting, up to 200 times with 10 ms between tries, so a broker that
            // never listens fails after about two seconds. The trial connection is closed at once.
            for (int i = 0; i < 200; i++)
            {
                int fd = open_nb_socket("127.0.0.1", std::to_string(port).c_str());
                if (fd >= 0)
                {
                    close(fd);
                    return;
                }
                std::this_thread::sleep_for(10ms);
            }
            FAIL() << "mosquitto did not start";
        }

        void TearDown() override { broker.reset(); }

        std::string portText() const { return std::to_string(port); }

        // Runs a mosquitto client program; returns its standard output.
        std::string run(const std::string &command) { return test_support::runCommand(command); }
    };

    TEST_F(MqttTest, PublishAndSubscribeRoundTripAtEveryQos)
    {
        Inbox inbox;
        corvane::MQTTClient subscriber("127.0.0.1", portText(), 4096, inbox.callback());
        // A message is delivered at the lower of its own QoS and the subscription's, so
        // subscribing at 2 leaves the level of each case unchanged.
        subscriber.subscribe("tessary/test/#", 2);
        confirmSubscription(subscriber, inbox, "tessary/test/probe");
        // Connects by name where the subscriber uses a numeric address. The callback does nothing
        // but must exist, since the client refuses an empty one.
        corvane::MQTTClient publisher("localhost", portText(), 4096, [](std::string, uint8_t *, int) {});

        // The payloads cover zero bytes inside the data, which would cut short anything treated as
        // a C string, no data at all, and 3000 bytes, which still fit the 4096-byte buffers.
        struct Case
        {
            std::string topic;
            std::vector<uint8_t> payload;
            uint8_t flags;
        } cases[] = {
            {"tessary/test/plain", {'h', 'i'}, MQTT_PUBLISH_QOS_0},
            {"tessary/test/binary with spaces/\xc3\xbc", {0, 1, 2, 0, 255, 128, 0}, MQTT_PUBLISH_QOS_1},
            {"tessary/test/empty", {}, MQTT_PUBLISH_QOS_2},
            {"tessary/test/large", std::vector<uint8_t>(3000, 0xA5), MQTT_PUBLISH_QOS_1},
        };
        for (auto &c : cases)
            publisher.publish(c.topic, c.payload.data(), (int)c.payload.size(), c.flags);

        ASSERT_TRUE(inbox.waitFor(std::size(cases)));
        auto got = inbox.all();
        // Each QoS level keeps its own order, so compare as a set of messages.
        for (auto &c : cases)
        {
            bool found = false;
            for (auto &m : got)
                found = found || (m.topic == c.topic && m.payload == c.payload);
            EXPECT_TRUE(found) << c.topic;
        }
    }

    TEST_F(MqttTest, PublishersOnSeveralThreadsLoseNothing)
    {
        Inbox inbox;
        corvane::MQTTClient subscriber("127.0.0.1", portText(), 4096, inbox.callback());
        subscriber.subscribe("load/#", 1);
        confirmSubscription(subscriber, inbox, "load/probe");
        corvane::MQTTClient publisher("127.0.0.1", portText(), 4096, [](std::string, uint8_t *, int) {});

        // 4 threads with 150 messages each make the 600 that the wait below expects.
        const int threads = 4, each = 150;
        std::vector<std::thread> pool;
        // The thread number is captured by value because the loop changes it. The rest is captured
        // by reference and stays valid until the joins.
        for (int t = 0; t < threads; t++)
            pool.emplace_back([&, t] {
                for (int i = 0; i < each; i++)
                {
                    // The text carries thread and sequence number: "2:17" is message 17 of thread
                    // 2, sent to "load/2".
                    std::string text = std::to_string(t) + ":" + std::to_string(i);
                    publisher.publish("load/" + std::to_string(t), (const uint8_t *)text.data(), (int)text.size(), MQTT_PUBLISH_QOS_1);
                }
            });
        for (auto &t : pool)
            t.join();
        ASSERT_TRUE(inbox.waitFor(threads * each)) << inbox.all().size();

        // Every message once, and each thread's messages in the order sent.
        std::vector<int> next(threads, 0);
        for (auto &m : inbox.all())
        {
            std::string text(m.payload.begin(), m.payload.end());
            int t = std::stoi(text.substr(0, text.find(':')));
            int i = std::stoi(text.substr(text.find(':') + 1));
            EXPECT_EQ(m.topic, "load/" + std::to_string(t));
            // For "2:17" next[2] must be 17 and then becomes 18, so a lost, repeated or swapped
            // message shows up here.
            EXPECT_EQ(i, next[t]) << text;
            // Continues from the number received, so a single gap is reported once and not again
            // for each later message.
            next[t] = i + 1;
        }
    }

    TEST_F(MqttTest, InteroperatesWithTheMosquittoClients)
    {
        Inbox inbox;
        corvane::MQTTClient client("127.0.0.1", portText(), 1024, inbox.callback());
        client.subscribe("from/cli", 1);
        confirmSubscription(client, inbox, "from/cli");
        run("mosquitto_pub -h 127.0.0.1 -p " + portText() + " -q 1 -t from/cli -m 'hello from the cli'");
        ASSERT_TRUE(inbox.waitFor(1));
        Received first = inbox.all()[0];
        EXPECT_EQ(first.topic, "from/cli");
        EXPECT_EQ(std::string(first.payload.begin(), first.payload.end()), "hello from the cli");

        // A retained message published by us reaches a later, independent subscriber.
        std::string text = "retained payload";
        // Emptied first so that the next wait can be met only by the message on "to/cli".
        // Publishing comes before subscribing, so what arrives must be the retained copy.
        inbox.clear();
        client.publish("to/cli", (const uint8_t *)text.data(), (int)text.size(), MQTT_PUBLISH_QOS_1 | MQTT_PUBLISH_RETAIN);
        client.subscribe("to/cli", 1); // its retained copy coming back shows the broker holds it
        ASSERT_TRUE(inbox.waitFor(1));
        // -C 1 ends the program after one message and -W 5 after five seconds without it.
        // mosquitto_sub adds a newline to the payload.
        EXPECT_EQ(run("mosquitto_sub -h 127.0.0.1 -p " + portText() + " -t to/cli -C 1 -W 5"), text + "\n");
    }

    TEST_F(MqttTest, UnreachableBrokerAndBadArgumentsRaise)
    {
        auto cb = [](std::string, uint8_t *, int) {};
        int closed = test_support::freeLoopbackPort();
        try
        {
            corvane::MQTTClient c("127.0.0.1", std::to_string(closed), 1024, cb);
            FAIL() << "connected to a closed port";
        }
        catch (corvane::corvane_exception_t &e)
        {
            // rfind with position 0 matches only at the start, so this checks the prefix and
            // leaves the rest of the text open.
            EXPECT_EQ(std::string(e.what()).rfind("Failed to open socket: ", 0), 0u) << e.what();
        }

        // The failed service lookup must also write something to stderr. Capturing allows that
        // check and keeps the text out of the test output.
        testing::internal::CaptureStderr();
        EXPECT_THROW(corvane::MQTTClient("127.0.0.1", "no-such-service-name", 1024, cb), corvane::corvane_exception_t);
        EXPECT_NE(testing::internal::GetCapturedStderr(), "");

        // Here the broker is running, so the arguments cause the failure. Eight bytes cannot hold
        // an MQTT connect packet, whose headers alone take 12; the null callback is paired with a
        // usable size so that it is the one thing wrong.
        struct Case
        {
            int buffer;
            corvane::MQTTClient::callback_t callback;
            const char *message;
        } cases[] = {
            {8, cb, "error: MQTT_ERROR_SEND_BUFFER_IS_FULL"},
            {0, cb, "MQTT buffer size must be positive"},
            {-5, cb, "MQTT buffer size must be positive"},
            {1024, nullptr, "MQTT client needs a message callback"},
        };
        for (auto &c : cases)
        {
            try
            {
                corvane::MQTTClient client("127.0.0.1", portText(), c.buffer, c.callback);
                ADD_FAILURE() << c.message;
            }
            catch (corvane::corvane_exception_t &e)
            {
                EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
            }
        }

        // 64 bytes are enough to connect, but not for a 100-byte payload. publish() itself must
        // throw, with no wait for the broker.
        corvane::MQTTClient small("127.0.0.1", portText(), 64, cb);
        std::vector<uint8_t> big(100, 1);
        try
        {
            small.publish("t", big.data(), (int)big.size(), MQTT_PUBLISH_QOS_0);
            ADD_FAILURE() << "a packet larger than the buffer was accepted";
        }
        catch (corvane::corvane_exception_t &e)
        {
            EXPECT_EQ(std::string(e.what()).rfind("error: MQTT_ERROR_SEND_BUFFER_IS_FULL", 0), 0u) << e.what();
        }
    }

    TEST_F(MqttTest, OversizedIncomingMessagePutsTheClientInError)
    {
        Inbox inbox;
        // 128 bytes hold the short probe but not the 500-byte message sent below.
        corvane::MQTTClient small("127.0.0.1", portText(), 128, inbox.callback());
        small.subscribe("big", 0);
        confirmSubscription(small, inbox, "big");
        run("mosquitto_pub -h 127.0.0.1 -p " + portText() + " -t big -m " + std::string(500, 'x'));

        std::string error;
        uint8_t b = 1;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // The receive error arises apart from this thread, so publishes may succeed until the
        // client has noticed it. The loop ends at the first exception or after 20 seconds, when
        // the empty text fails the check.
        while (error.empty() && std::chrono::steady_clock::now() < deadline)
        {
            try
            {
                small.publish("t", &b, 1, MQTT_PUBLISH_QOS_0);
                std::this_thread::sleep_for(20ms);
            }
            catch (corvane::corvane_exception_t &e)
            {
                error = e.what();
            }
        }
        EXPECT_EQ(error.rfind("error: MQTT_ERROR_RECV_BUFFER_TOO_SMALL", 0), 0u) << error;
        // The oversized message must not reach the callback, not even in part.
        EXPECT_TRUE(inbox.all().empty());
    }

    TEST_F(MqttTest, BrokerGoingAwayRaisesOnTheNextPublish)
    {
        // Held by pointer so that the test can destroy the client at a chosen moment and time it.
        auto client = std::make_unique<corvane::MQTTClient>("127.0.0.1", portText(), 1024, [](std::string, uint8_t *, int) {});
        uint8_t b = 7;
        client->publish("t", &b, 1, MQTT_PUBLISH_QOS_1);
        broker.reset(); // the broker dies

        std::string error;
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (error.empty() && std::chrono::steady_clock::now() < deadline)
        {
            try
            {
                client->publish("t", &b, 1, MQTT_PUBLISH_QOS_0);
                std::this_thread::sleep_for(10ms);
            }
            catch (corvane::corvane_exception_t &e)
            {
                error = e.what();
            }
        }
        // Only the common prefix is checked, so the loss may be reported as any of the MQTT_ERROR_
        // kinds.
        EXPECT_EQ(error.rfind("error: MQTT_ERROR_", 0), 0u) << error;

        // It stays in error, even once a broker is back, and shuts down promptly.
        startBroker();
        EXPECT_THROW(client->subscribe("t", 0), corvane::corvane_exception_t);
        auto start = std::chrono::steady_clock::now();
        client.reset();
        // The measured time covers the client's whole destructor, which must not hang on the lost
        // connection.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    }

    TEST_F(MqttTest, ThrowingCallbackIsLoggedAndDeliveryGoesOn)
    {
        test_support::LogCapture log;
        Inbox inbox;
        auto collect = inbox.callback();
        corvane::MQTTClient client("127.0.0.1", portText(), 1024, [&](std::string topic, uint8_t *data, int length) {
            if (length == 1 && data[0] == 0xEE)
                throw std::runtime_error("handler failed");
            collect(std::move(topic), data, length);
        });
        // No probe is needed: the subscription and both publishes use one connection, which the
        // broker handles in order.
        client.subscribe("#", 0);
        uint8_t boom = 0xEE, fine = 1;
        client.publish("boom", &boom, 1, MQTT_PUBLISH_QOS_0);
        client.publish("fine", &fine, 1, MQTT_PUBLISH_QOS_0);
        // "boom" was sent first at the same QoS, so once "fine" is here the throwing call is over
        // and its log entry can be checked.
        ASSERT_TRUE(inbox.waitFor(1));
        EXPECT_EQ(inbox.all()[0].topic, "fine");
        EXPECT_TRUE(log.contains("MQTT message callback failed: handler failed")) << log.all();
    }

    // The callback runs under the client's lock, which is recursive: it may answer at once.
    TEST_F(MqttTest, CallbackMayPublishOnItsOwnClient)
    {
        Inbox inbox;
        auto collect = inbox.callback();
        // The callback needs the client's address before the client exists, so it captures this
        // pointer by reference. It is set before subscribing to "ping", so no ping can find it
        // null.
        corvane::MQTTClient *self = nullptr;
        corvane::MQTTClient client("127.0.0.1", portText(), 1024, [&](std::string topic, uint8_t *data, int length) {
            // A ping is answered and not collected, so the first inbox entry must be the pong,
            // carrying the same byte 42.
            if (topic == std::string("ping"))
                self->publish("pong", data, length, MQTT_PUBLISH_QOS_1);
            else
                collect(std::move(topic), data, length);
        });
        self = &client;
        client.subscribe("ping", 0);
        client.subscribe("pong", 0);
        uint8_t b = 42;
        client.publish("ping", &b, 1, MQTT_PUBLISH_QOS_0);
        ASSERT_TRUE(inbox.waitFor(1));
        EXPECT_EQ(inbox.all()[0].topic, "pong");
        EXPECT_EQ(inbox.all()[0].payload, std::vector<uint8_t>{42});
    }

    TEST_F(MqttTest, BrokerWithLoginAcceptsOnlyTheRightCredentials)
    {
        // Stops the anonymous broker from SetUp(), whose port the one with a login takes over.
        broker.reset();
        ASSERT_EQ(test_support::runProgram({"mosquitto_passwd", "-c", "-b", dir + "/passwords", "station", "s3cret pass"}).status, 0);
        // A broker started as root drops to its own user, which must still read the file.
        std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
        // Adds read permission for others and leaves the file's remaining permissions as they are.
        std::filesystem::permissions(dir + "/passwords", std::filesystem::perms::others_read, std::filesystem::perm_options::add);
        std::ofstream(dir + "/login.conf") << "listener " << port << " 127.0.0.1\n"
                                           << "allow_anonymous false\npassword_file " << dir << "/passwords\n"
                                           << "persistence false\nlog_dest none\n";
        startBroker("login.conf");

        // Construction can succeed before the broker's refusal arrives, so this publishes until
        // the client throws and returns the error text. After 20 seconds without an error it
        // returns an empty string, which fails the prefix checks below.
        auto refused = [&](std::unique_ptr<corvane::MQTTClient> client) {
            uint8_t b = 1;
            auto deadline = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < deadline)
            {
                try
                {
                    client->publish("t", &b, 1, MQTT_PUBLISH_QOS_0);
                }
                catch (corvane::corvane_exception_t &e)
                {
                    return std::string(e.what());
                }
                std::this_thread::sleep_for(20ms);
            }
            return std::string();
        };
        auto cb = [](std::string, uint8_t *, int) {};
        EXPECT_EQ(refused(std::make_unique<corvane::MQTTClient>("127.0.0.1", portText(), 1024, cb)).rfind("error: MQTT_ERROR_", 0), 0u);
        // A known user with a wrong password, where the case above gives no credentials.
        EXPECT_EQ(refused(std::make_unique<corvane::MQTTClient>("127.0.0.1", portText(), 1024, cb,
                                                                corvane::MQTTClient::Credentials{"station", "wrong"}))
                      .rfind("error: MQTT_ERROR_", 0),
                  0u);

        Inbox inbox;
        corvane::MQTTClient good("127.0.0.1", portText(), 1024, inbox.callback(), {"station", "s3cret pass"});
        good.subscribe("auth/#", 1);
        std::string text = "logged in";
        good.publish("auth/x", (const uint8_t *)text.data(), (int)text.size(), MQTT_PUBLISH_QOS_1);
        ASSERT_TRUE(inbox.waitFor(1));
        EXPECT_EQ(inbox.all()[0].topic, "auth/x");
    }

    TEST_F(MqttTest, IdleClientCostsLittleProcessorTime)
    {
        corvane::MQTTClient client("127.0.0.1", portText(), 1024, [](std::string, uint8_t *, int) {});
        // RUSAGE_SELF adds up all threads of this process, so background work of the client
        // counts, while the broker, a separate process, does not.
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        std::this_thread::sleep_for(500ms);
        getrusage(RUSAGE_SELF, &after);
        // User and system time together, in microseconds: 1 s and 250 us become 1000250.
        auto micros = [](const rusage &r) {
            return (r.ru_utime.tv_sec + r.ru_stime.tv_sec) * 1000000L + r.ru_utime.tv_usec + r.ru_stime.tv_usec;
        };
        // 100000 us within a 500 ms sleep is a fifth of one core. A thread spinning throughout
        // would use close to 500000.
        EXPECT_LT(micros(after) - micros(before), 100000L);
    }
} // namespace
