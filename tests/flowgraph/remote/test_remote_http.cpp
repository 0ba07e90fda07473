// Remote control over HTTP on 127.0.0.1: curl against the server's /list, /get and /set,
// an independent WebSocket client on its bus socket, and the client backend end to end.

#include "core/config.h"
#include "handlers/experimental/decoupled/http_backend.h"
#include "handlers/experimental/decoupled/rec_backend.h"
#include "handlers/experimental/decoupled/stream_message.h"
#include "remote_fixture.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"

#include <gtest/gtest.h>
#include <nng/nng.h>
#include <nng/protocol/bus0/bus.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>

namespace
{
    using namespace remote_test;
    using corvane::handlers::RecBackend;
    using corvane::handlers::TestHttpBackend;
    using corvane::handlers::TestHttpClientBackend;
    using O = nlohmann::ordered_json;

    // Each test gets a fresh temporary directory and a loopback port of its own. Members are
    // initialised in declaration order, so port has to stay above address, which is built from it.
    struct HttpTest : ::testing::Test
    {
        test_support::TempDir dir;
        int port = test_support::freeLoopbackPort();
        std::string address = "127.0.0.1:" + std::to_string(port);

        // The port is checked here because a fatal failure in SetUp keeps the test body from
        // running, which an assertion in a constructor would not do.
        void SetUp() override { ASSERT_GT(port, 0); }

        // curl's answer to a request; the body goes through a file so that any bytes can be sent.
        std::string curl(const std::string &path, const std::string *body = nullptr, bool headers = false)
        {
            // The -s -S pair hides the progress meter but keeps error messages, and --max-time
            // turns a server that never answers into a failed comparison after 20 seconds instead
            // of a stuck test.
            std::string command = "curl -s -S --max-time 20 ";
            if (headers)
                command += "-i ";
            // The pointer tells a missing body from an empty one: null sends a GET, while a
            // pointer to an empty string still sends a POST, because --data-binary implies that
            // method.
            if (body)
            {
                std::string file = dir.file("body");
                // The stream is a temporary, so it is flushed and closed at the end of this
                // statement, before curl opens the file. Requests of one test share the file name
                // and therefore have to run one after the other.
                std::ofstream(file, std::ios::binary) << *body;
                // With --data-binary curl sends the file byte for byte; plain -d would strip line
                // breaks from it.
                command += "--data-binary @" + test_support::shellQuote(file) + " ";
            }
            return test_support::runCommand(command + test_support::shellQuote("http://" + address + path));
        }
        // The address of the parameter is enough here, since curl() has finished with the body by
        // the time it returns.
        std::string post(const std::string &path, const std::string &body) { return curl(path, &body); }
    };

    // Runs a backend without a device behind the server, so the expected answers are its defaults,
    // and writes that need a device are refused.
    TEST_F(HttpTest, CurlListsReadsAndWritesARecordingBackend)
    {
        // Declared before the server so that it is destroyed after it; the server's callback
        // points into this log.
        StreamLog local;
        auto server = std::make_shared<TestHttpBackend>(std::make_shared<RecBackend>(), address);
        ASSERT_TRUE(server->serving());
        server->set_stream_callback(local.receiver());

        // The comparison is on the exact text, so it also pins the order: over HTTP the keys come
        // alphabetically, whereas the backend's own list starts with available_devices,
        // current_device, started.
        EXPECT_EQ(curl("/list"), R"({"available_devices":{"type":"json"},"buffer_usage":{"type":"float"},)"
                                 R"("current_device":{"type":"json"},"fft/avg_num":{"type":"float"},"fft/rate":{"type":"int"},)"
                                 R"("fft/size":{"type":"int"},"rec_size":{"type":"int"},"rec_type":{"type":"string"},)"
                                 R"("recording":{"type":"bool"},"started":{"type":"bool"}})");
        std::string head = curl("/list", nullptr, true);
        // rfind with position 0 can match nowhere but at the start, which makes it a "starts with"
        // test.
        EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
        EXPECT_NE(head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos) << head;

        EXPECT_EQ(post("/get", "fft/size"), "65536");
        // The body of /get is the bare key, not JSON. With quotes around it, it names a different,
        // unknown key, and that reads as null.
        EXPECT_EQ(post("/get", "\"fft/size\""), "null");
        EXPECT_EQ(post("/get", "current_device"), R"({"cfg":null,"name":"","params":null,"type":""})");

        EXPECT_EQ(post("/set", R"({"fft/size": 4096})"), R"({"res":0})");
        EXPECT_EQ(post("/get", "fft/size"), "4096");
        // One refused member makes the whole answer 2: recording needs a device. The other members
        // are still applied and not rolled back, as the next read of fft/avg_num shows.
        EXPECT_EQ(post("/set", R"({"fft/size": 4096, "fft/avg_num": 2, "recording": true})"), R"({"res":2})");
        // The value was written as the integer 2 but is held as a float, hence the decimal point
        // in the answer.
        EXPECT_EQ(post("/get", "fft/avg_num"), "2.0");

        // Empties the log so that the "upd" check below covers just the next two posts: an empty
        // object, which succeeds without writing, and a body that does not parse.
        local.clear();
        EXPECT_EQ(post("/set", "{}"), R"({"res":0})");
        std::string refused = post("/set", "abc");
        EXPECT_EQ(refused.rfind(R"({"res":2,"err":"[json.exception.parse_error.101] parse error)", 0), 0u) << refused;
        // The tail is 15 characters long: the comma, "input" in quotes (7), the colon, "abc" in
        // quotes (5) and the closing brace. The parser's wording before it is left unchecked.
        EXPECT_EQ(refused.substr(refused.size() - 15), R"(,"input":"abc"})") << refused;
        EXPECT_TRUE(local.named("upd").empty()) << "nothing was written";

        // Bodies that once stopped the server: text that is not UTF-8 echoed back, and a
        // document nested deep enough to exhaust a thread's stack.
        nlohmann::json answer = nlohmann::json::parse(post("/set", "{\"a\":\"\xff\xfe\"}"));
        EXPECT_EQ(answer["res"], 2);
        // The bytes FF and FE each come back as U+FFFD, encoded EF BF BD. Without that replacement
        // the answer would not be valid UTF-8 and the parse above would throw.
        EXPECT_EQ(answer["input"], "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
        // Two times 300000 brackets make 600000 bytes, which stays below the 1 MiB body limit, so
        // the refusal comes from the nesting check and not from the size check.
        answer = nlohmann::json::parse(post("/set", std::string(300000, '[') + std::string(300000, ']')));
        EXPECT_EQ(answer["res"], 2);
        EXPECT_NE(answer["err"].get<std::string>().find("nested deeper"), std::string::npos);
        EXPECT_EQ(post("/get", "fft/size"), "4096") << "the server still answers";
    }

    // Uses a table backend that notes its writes, so the order and number of writes a request
    // causes can be compared directly.
    TEST_F(HttpTest, SetAppliesMembersInKeyOrderAndTextStaysRawUtf8)
    {
        auto table = std::make_shared<TableBackend>();
        table->values["a"] = 0;
        table->values["b"] = 0;
        // The key exists in the table, but reading it throws; the end of this test uses that to
        // see how an exception travels through the server.
        table->throwing.insert("broken");
        table->values["broken"] = 0;
        auto server = std::make_shared<TestHttpBackend>(table, address);
        ASSERT_TRUE(server->serving());

        EXPECT_EQ(post("/set", R"({"b": 1, "a": 2, "b": 3})"), R"({"res":0})");
        // The text names b, a, b, yet there are two writes, a then b: the body is parsed into an
        // object with sorted, unique keys before anything is written.
        EXPECT_EQ(table->writes, (std::vector<std::string>{"a", "b"}));
        EXPECT_EQ(post("/get", "b"), "3") << "of a key given twice the last value wins";

        EXPECT_EQ(post("/set", "{\"a\": \"d\\u00e9j\\u00e0\"}"), R"({"res":0})");
        EXPECT_EQ(post("/get", "a"), "\"d\xC3\xA9j\xC3\xA0\"");

        // 2 << 20 is 2097152, so the string alone is twice the 1 MiB limit.
        const std::string huge = "{\"a\":\"" + std::string(2 << 20, 'x') + "\"}";
        // Taken before the request, so that the comparison afterwards shows that no write
        // happened, whatever the earlier posts added.
        const size_t writes = table->writes.size();
        std::string refused = curl("/set", &huge, true);
        EXPECT_EQ(refused.rfind("HTTP/1.1 400", 0), 0u) << refused.substr(0, 200);
        EXPECT_EQ(table->writes.size(), writes) << "a body over 1 MiB is not read";

        const std::string key = "broken";
        std::string failed = curl("/get", &key, true);
        // The exception thrown by the read ends as status 500 with its text under "err". A key
        // that merely does not exist gives null instead.
        EXPECT_EQ(failed.rfind("HTTP/1.1 500", 0), 0u) << failed;
        EXPECT_NE(failed.find(R"({"err":"cannot read broken"})"), std::string::npos) << failed;
    }

    TEST_F(HttpTest, AWebSocketPeerReceivesStreamMessagesInTheirLayout)
    {
        auto table = std::make_shared<TableBackend>();
        table->values["a"] = 0;
        auto server = std::make_shared<TestHttpBackend>(table, address);
        ASSERT_TRUE(server->serving());

        test_support::ChildProcess peer({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/flowgraph/remote/ws_bus_peer.py",
                                         "ws://" + address + "/ws", "200"});
        // The peer must have reported READY before anything is emitted for it.
        ASSERT_EQ(peer.readLine(), "READY");

        // Sends are dropped until the server has taken the peer in: repeat until one arrives.
        const float half = 0.5f;
        // The layout, byte by byte: 0c is the name's length 12, then come the 12 letters of
        // buffer_usage, then 00000004 as the payload length with the high byte first, then
        // 0000003f, which is 0.5f with the low byte first.
        const std::string usage_hex = "0c6275666665725f7573616765000000040000003f";
        std::string line;
        // An empty line means that nothing has arrived yet, so the value is emitted again; the
        // bound of 100 tries lets the test fail rather than loop for good.
        for (int i = 0; i < 100 && line.empty(); i++)
        {
            table->emit("buffer_usage", &half, 4);
            line = peer.readLine(100);
        }
        ASSERT_EQ(line, usage_hex);

        EXPECT_EQ(post("/set", R"({"a": 1})"), R"({"res":0})");
        // Several of the repeated usage messages may have got through. They are skipped here until
        // the first different line shows up.
        for (int i = 0; i < 150 && line == usage_hex; i++)
            line = peer.readLine();
        // 03 is the length of the name, 757064 spells upd, and the four zero bytes say that no
        // payload follows. The message announces a change without carrying the new value.
        EXPECT_EQ(line, "0375706400000000") << "one \"upd\" per key written";
    }

    TEST_F(HttpTest, TheClientBackendReadsWritesAndReceivesStreams)
    {
        auto table = std::make_shared<TableBackend>();
        table->values["b"] = "two";
        table->values["a"] = 1;
        // Writes to b are refused by the table itself, so the 2 expected from the client further
        // down has to travel back through the server.
        table->rejected.insert("b");
        // The logs outlive the backends, whose threads hand them events until they end.
        StreamLog remote;
        StreamLog local;
        auto server = std::make_shared<TestHttpBackend>(table, address);
        ASSERT_TRUE(server->serving());
        server->set_stream_callback(local.receiver());

        auto client = std::make_shared<TestHttpClientBackend>(address);
        // Both URLs derive from the one address: the stream socket lives under /ws, the requests
        // go to the root.
        EXPECT_EQ(client->ws_url, "ws://" + address + "/ws");
        EXPECT_EQ(client->http_url, "http://" + address);
        client->set_stream_callback(remote.receiver());

        EXPECT_EQ(client->get_cfg_list().dump(), R"({"a":{"type":"json"},"b":{"type":"json"}})");
        EXPECT_EQ(client->get_cfg("b"), "two");
        EXPECT_TRUE(client->get_cfg("none").is_null());
        EXPECT_EQ(client->set_cfg("a", {{"x", {1, 2}}}), 0);
        EXPECT_EQ(table->values["a"], O({{"x", {1, 2}}}));
        EXPECT_EQ(client->set_cfg("b", 3), 2);
        EXPECT_EQ(client->handleCommand(nullptr)["res"], false);

        // A message emitted before the client's socket is connected is lost, so pings repeat for
        // up to 500 times 20 ms, about 10 seconds. The stream checks below rely on this
        // connection.
        for (int i = 0; i < 500 && remote.named("ping").empty(); i++)
        {
            table->emit("ping", nullptr, 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(remote.named("ping").empty()) << "the bus never connected";

        // 65536 floats make a payload of 262144 bytes. The ramp runs from -100 to about -34.5 with
        // a different value in each bin, so a shifted, truncated or mixed-up payload fails the
        // byte comparison.
        std::vector<float> spectrum(65536);
        for (size_t i = 0; i < spectrum.size(); i++)
            spectrum[i] = -100.0f + (float)i * 0.001f;
        // What follows a spectrum at once is queued behind it, not lost.
        table->emit("fft", spectrum.data(), spectrum.size() * 4);
        const float usage = 0.25f;
        for (int i = 0; i < 3; i++)
            table->emit("buffer_usage", &usage, 4);
        // These three were emitted after the spectrum, so once they have arrived, the spectrum
        // must have arrived before them or been lost.
        ASSERT_TRUE(remote.waitFor("buffer_usage", 3));
        // Fatal on purpose: the next line takes element 0, which must exist.
        ASSERT_EQ(remote.named("fft").size(), 1u);
        auto fft = remote.named("fft")[0];
        ASSERT_EQ(fft.payload.size(), spectrum.size() * 4);
        EXPECT_EQ(std::memcmp(fft.payload.data(), spectrum.data(), fft.payload.size()), 0);
        EXPECT_EQ(local.named("fft").size(), 1u) << "the server's own receiver has it too";

        // A write through the server locally: the wrapped backend's "upd" relayed, then the
        // server's own; the client sees the relayed one.
        local.clear();
        // Both logs are emptied so that the "upd" counts belong to the single write that follows.
        remote.clear();
        EXPECT_EQ(server->set_cfg("a", 5), 0);
        EXPECT_EQ(local.named("upd").size(), 2u);
        ASSERT_TRUE(remote.waitFor("upd", 1));
        EXPECT_EQ(client->dropped_messages(), 0u);
    }

    TEST_F(HttpTest, AClientDrivesARecorderOnTheFileSourceAcrossTheNetwork)
    {
        const std::string tone = dir.file("tone.cf32");
        // -250000 / 1e6 * 1024 is -256, and the centre frequency sits in bin 512, so the peak is
        // expected at 256.
        writeToneFile(tone, 1e6, -250000, 0.25); // bin 512 - 256 of 1024
        const std::string recordings = dir.path + "/recordings";
        std::filesystem::create_directories(recordings);
        // The recorder takes its directory from this process-wide configuration, so it is set
        // before a backend exists, and to this test's own directory.
        auto &cfg = corvane::corvane_cfg.main_cfg;
        cfg["corvane_directories"]["recording_path"]["value"] = recordings;
        cfg["user_interface"]["recorder_baseband_filename_millis_precision"]["value"] = false;
        DeviceProvider devices({fileDeviceInfo(tone)});

        StreamLog remote;
        auto server = std::make_shared<TestHttpBackend>(std::make_shared<RecBackend>(), address);
        ASSERT_TRUE(server->serving());
        auto client = std::make_shared<TestHttpClientBackend>(address);
        client->set_stream_callback(remote.receiver());

        O list = client->get_cfg_list();
        ASSERT_TRUE(list.contains("available_devices"));
        O offered = client->get_cfg("available_devices");
        ASSERT_EQ(offered.size(), 1u);
        // The offered entry is handed back unchanged, because the backend accepts a device only if
        // it matches an offered one in full.
        ASSERT_EQ(client->set_cfg("current_device", offered[0]), 0);
        EXPECT_TRUE(client->get_cfg_list().contains("dev/cfg")) << "the device's keys appear once it is open";
        EXPECT_EQ(client->get_cfg("dev/cfg")["file_path"], tone);
        // Size and averaging are set before the start, so that the spectra received below have
        // 1024 points from the first one on.
        ASSERT_EQ(client->set_cfg("fft/size", 1024), 0);
        ASSERT_EQ(client->set_cfg("fft/avg_num", 1), 0);
        ASSERT_EQ(client->set_cfg("started", true), 0);

        ASSERT_TRUE(remote.waitFor("fft", 2));
        for (auto &e : remote.named("fft"))
        {
            // 1024 points of 4 bytes each.
            ASSERT_EQ(e.payload.size(), 4096u);
            EXPECT_NEAR((double)peakBin(e.payload), 512 - 256, 1);
        }
        ASSERT_TRUE(remote.waitFor("buffer_usage", 1));
        EXPECT_FALSE(remote.named("upd").empty());

        ASSERT_EQ(post("/set", R"({"recording": true})"), R"({"res":0})") << "curl steers the same recorder";
        // A second rec_size message shows that the size keeps being reported while recording,
        // before the recording is stopped.
        ASSERT_TRUE(remote.waitFor("rec_size", 2));
        // The size travels as a 64-bit count of bytes, hence 8.
        EXPECT_EQ(remote.named("rec_size").back().payload.size(), 8u);
        EXPECT_EQ(post("/get", "recording"), "true");
        ASSERT_EQ(client->set_cfg("recording", false), 0);
        ASSERT_EQ(client->set_cfg("started", false), 0);
        EXPECT_EQ(client->get_cfg("started"), false);
        // One recording leaves exactly one file; distance counts the directory's entries.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(recordings), std::filesystem::directory_iterator()), 1);
        EXPECT_EQ(client->dropped_messages(), 0u);
    }

    // Nothing listens on the port. The client can still be constructed, and failures show in its
    // return values, not as exceptions: null for reads, 2 for writes.
    TEST_F(HttpTest, AClientWithoutAServerReadsNullAndFailsWrites)
    {
        test_support::LogCapture capture;
        TestHttpClientBackend client(address);
        EXPECT_TRUE(client.get_cfg_list().is_null());
        EXPECT_TRUE(client.get_cfg("fft/size").is_null());
        EXPECT_EQ(client.set_cfg("fft/size", 1024), 2);
        EXPECT_NE(capture.all().find("server listen error"), std::string::npos);
    }

    TEST_F(HttpTest, TheClientDropsMalformedStreamMessagesWithALogLine)
    {
        // A bare bus peer in place of the server, sending what it likes.
        nng_socket peer;
        ASSERT_EQ(nng_bus0_open(&peer), 0);
        ASSERT_EQ(nng_listen(peer, ("ws://" + address + "/ws").c_str(), nullptr, 0), 0);

        // Created before the client, so that log lines from the client's own threads are captured
        // from the beginning.
        test_support::LogCapture capture;
        StreamLog remote;
        TestHttpClientBackend client(address);
        client.set_stream_callback(remote.receiver());
        // Without NNG_FLAG_ALLOC nng copies the bytes and the caller keeps its buffer, so
        // temporaries can be passed. The cast is there because nng_send takes a non-const pointer.
        auto send = [&](const std::vector<uint8_t> &bytes) { nng_send(peer, (void *)bytes.data(), bytes.size(), 0); };

        const std::vector<uint8_t> hello = corvane::handlers::encodeStreamMessage("hello", nullptr, 0);
        for (int i = 0; i < 500 && remote.named("hello").empty(); i++)
        {
            send(hello);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_FALSE(remote.named("hello").empty());

        // The length byte promises three letters, but two follow.
        send({0x03, 'f', 'f'});                         // truncated
        send({0x01, 'x', 0x00, 0x00, 0x00, 0x01, 1, 2}); // garbage after the payload
        send({0x01, 'x', 0xFF, 0xFF, 0xFF, 0xFF});       // oversized
        const float value = 1.0f;
        // A valid message sent last over the same connection: its arrival means the three before
        // it have been handled, so the drop count can be read, and that a bad message does not end
        // reception.
        send(corvane::handlers::encodeStreamMessage("after", &value, 4));
        ASSERT_TRUE(remote.waitFor("after", 1));
        EXPECT_EQ(client.dropped_messages(), 3u);
        for (auto &e : remote.all())
            EXPECT_TRUE(e.name == "hello" || e.name == "after") << e.name;
        // A count of 1 with the reason "truncated" ties this line to the first of the three bad
        // messages.
        EXPECT_NE(capture.all().find("Dropped 1 stream message(s) from ws://" + address + "/ws, last one truncated"), std::string::npos)
            << capture.all();
        nng_close(peer);
    }

    // Destroys each client on a thread of its own, all at once: whether every destruction
    // ended within `bound`. A hang then fails the test instead of stopping it (the bound only
    // catches a hang).
    bool destroyedWithin(std::vector<std::shared_ptr<TestHttpClientBackend>> clients, std::chrono::seconds bound)
    {
        // Futures taken from promises do not block when they are destroyed, unlike those of
        // std::async, so the early return below really returns while a destructor still hangs.
        std::vector<std::future<void>> ended;
        for (auto &client : clients)
        {
            // Shared between this function and the thread, because a detached thread may outlive
            // the call.
            auto done = std::make_shared<std::promise<void>>();
            ended.push_back(done->get_future());
            // The pointer is moved into the thread so that the thread holds this function's
            // reference; mutable is what allows resetting the captured copy.
            std::thread([client = std::move(client), done]() mutable {
                // Reset comes before set_value, so a ready future means that the destructor has
                // returned.
                client.reset();
                done->set_value();
            }).detach();
        }
        // One deadline for the whole group: 16 clients with a bound of 10 seconds take at most
        // about 10 seconds to judge, not 160.
        const auto deadline = std::chrono::steady_clock::now() + bound;
        for (auto &e : ended)
            if (e.wait_until(deadline) != std::future_status::ready)
                return false;
        return true;
    }

    // Clients are destroyed while their receive threads take message after message, and while
    // they wait for the next: destruction ends either way. A receive that enters the socket
    // as it closes is rare, so many clients are closed, each at once with others.
    TEST_F(HttpTest, TheClientEndsWhileMessagesArrive)
    {
        nng_socket peer;
        ASSERT_EQ(nng_bus0_open(&peer), 0);
        ASSERT_EQ(nng_listen(peer, ("ws://" + address + "/ws").c_str(), nullptr, 0), 0);
        const std::vector<uint8_t> tick = corvane::handlers::encodeStreamMessage("tick", nullptr, 0);
        {
            // The inner scope ends the flood before the socket it sends on is closed.
            // NNG_FLAG_NONBLOCK keeps a send from waiting when the clients cannot take more.
            test_support::RepeatingThread flood([&](int) { nng_send(peer, (void *)tick.data(), tick.size(), NNG_FLAG_NONBLOCK); },
                                                std::chrono::milliseconds(0));
            // 40 rounds of 16 clients give 640 destructions under load.
            for (int round = 0; round < 40; round++)
            {
                SCOPED_TRACE("round " + std::to_string(round));
                std::vector<std::shared_ptr<TestHttpClientBackend>> clients;
                // The callbacks own a share of the counters, which thus stay valid even if a
                // hanging client outlives its round.
                auto received = std::make_shared<std::atomic<int>>(0);
                for (int i = 0; i < 16; i++)
                {
                    clients.push_back(std::make_shared<TestHttpClientBackend>(address));
                    auto counted = std::make_shared<std::atomic<bool>>(false);
                    clients.back()->set_stream_callback([received, counted](std::string, uint8_t *, size_t) {
                        // exchange returns the previous value, so a client is counted at its first
                        // message and not again. Otherwise one busy client could reach 16 by
                        // itself.
                        if (!counted->exchange(true))
                            (*received)++;
                    });
                }
                ASSERT_TRUE(eventually([&] { return *received == 16; })) << "the bus never connected";
                // Moving the vector gives up the test's references; a copy left here would keep
                // the clients alive and nothing would be destroyed in the threads.
                ASSERT_TRUE(destroyedWithin(std::move(clients), std::chrono::seconds(10))) << "a destructor hangs";
            }
        }
        EXPECT_TRUE(destroyedWithin({std::make_shared<TestHttpClientBackend>(address)}, std::chrono::seconds(10))) << "the destructor hangs";
        nng_close(peer);
    }

    TEST_F(HttpTest, AddressesPortsAndShutDown)
    {
        auto table = std::make_shared<TableBackend>();
        table->values["a"] = 7;
        {
            test_support::LogCapture capture;
            auto loopback = std::make_shared<TestHttpBackend>(table, std::to_string(port));
            EXPECT_EQ(loopback->address(), address) << "a bare port listens on the loopback interface";
            EXPECT_TRUE(loopback->serving());
            EXPECT_EQ(capture.all().find("no access control"), std::string::npos);

            // A second server on the same address is refused and leaves the first alone.
            auto second = std::make_shared<TestHttpBackend>(table, address);
            EXPECT_FALSE(second->serving());
            // The refused server is destroyed before the next request, so the answer also shows
            // that its destruction does not take down the running one.
            second.reset();
            EXPECT_EQ(post("/get", "a"), "7");
        }
        // Destroyed: the relay is gone and the port is free again.
        table->emit("after", nullptr, 0);
        {
            auto again = std::make_shared<TestHttpBackend>(table, address);
            EXPECT_TRUE(again->serving());
            EXPECT_EQ(post("/get", "a"), "7");
        }
        {
            test_support::LogCapture capture;
            auto open = std::make_shared<TestHttpBackend>(table, "0.0.0.0:" + std::to_string(port));
            EXPECT_TRUE(open->serving());
            EXPECT_NE(capture.all().find("has no access control"), std::string::npos);
        }
        {
            test_support::LogCapture capture;
            auto broken = std::make_shared<TestHttpBackend>(table, "no port here");
            EXPECT_FALSE(broken->serving());
            // The write reaches the wrapped table although nothing is served, and it stays: the
            // last block of this test expects to read this 8.
            EXPECT_EQ(broken->set_cfg("a", 8), 0) << "it still works locally";
            EXPECT_NE(capture.all().find("Invalid HTTP server address"), std::string::npos);
        }
        {
            // The port held by someone else.
            test_support::ChildProcess holder({"/usr/bin/python3", "-c",
                                               "import socket,sys,time\ns=socket.socket()\ns.bind(('127.0.0.1'," + std::to_string(port) +
                                                   "))\ns.listen()\nprint('LISTENING',flush=True)\ntime.sleep(60)\n"});
            // Waiting for the line makes sure the other process holds the port before the server
            // tries it. The script flushes its print, since output into a pipe would otherwise
            // stay buffered.
            ASSERT_EQ(holder.readLine(), "LISTENING");
            auto blocked = std::make_shared<TestHttpBackend>(table, address);
            EXPECT_FALSE(blocked->serving());
            EXPECT_EQ(blocked->get_cfg("a"), 8);
        }
    }
} // namespace
