/*
 * Lets rotator code be tested against a real daemon, a daemon with chosen replies, or a plain
 * object. The two daemons are reached over TCP at their `port`, which is set by start() for the
 * one and by the constructor for the other. The scripted daemon serves from its own thread and the
 * in-memory rotator may be called from another one, so what they record is kept under a mutex and
 * handed to the test as a copy.
 */
#pragma once

// Rotators for the tests: hamlib's rotctld with its dummy rotator on loopback, a scripted
// daemon that answers what a test tells it, and an in-memory handler.

#include "support/loopback_server.h"
#include "support/processes.h"
#include "tracking/rotator/rotator_handler.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tracking_test
{
    // The shell exits with 0 only when it finds the program, so a test can ask first and do
    // without it.
    inline bool haveRotctld() { return std::system("command -v rotctld > /dev/null 2>&1") == 0; }

    // rotctld -m 1 (hamlib's dummy rotator: it moves 6 degrees a second, azimuth -180 to 450,
    // elevation 0 to 90) on a free loopback port.
    class Rotctld
    {
        std::unique_ptr<test_support::ChildProcess> process;

    public:
        int port = -1;

        // False when no port was found or nothing accepted within 500 tries 20 ms apart, about 10
        // seconds. In the second case the child process is still held until stop() or destruction.
        bool start()
        {
            port = test_support::freeLoopbackPort();
            if (port <= 0)
                return false;
            process = std::make_unique<test_support::ChildProcess>(
                std::vector<std::string>{"rotctld", "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)}, false);
            // Ready once it accepts a connection.
            for (int i = 0; i < 500; i++)
            {
                // Each try takes a new socket, since one whose connect failed cannot be relied on
                // for another.
                int fd = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a{};
                a.sin_family = AF_INET;
                a.sin_port = htons((uint16_t)port);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bool ok = connect(fd, (sockaddr *)&a, sizeof(a)) == 0;
                close(fd);
                if (ok)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        }
        void stop()
        {
            if (process)
                process->stop();
        }
    };

    // A daemon on a loopback port that reads one command at a time and answers with the
    // next scripted reply: a text, "" for no answer at all, or "<close>" to hang up.
    class ScriptedDaemon
    {
        int listen_fd = -1;
        std::thread worker;
        std::atomic<bool> stopping{false};
        // Guards `replies` and `received`, which the worker changes while the test reads.
        std::mutex mtx;
        std::vector<std::string> replies;
        std::vector<std::string> received;

    public:
        int port = 0;
        std::string default_reply = "";

        explicit ScriptedDaemon(std::vector<std::string> script) : replies(std::move(script))
        {
            listen_fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t len = sizeof(a);
            // The port in `a` is still 0, so the kernel picks a free one and getsockname() reads
            // it back. If a call fails, `port` stays 0 and no worker is started.
            if (bind(listen_fd, (sockaddr *)&a, sizeof(a)) != 0 || listen(listen_fd, 4) != 0 ||
                getsockname(listen_fd, (sockaddr *)&a, &len) != 0)
                return;
            port = ntohs(a.sin_port);
            worker = std::thread([this]() { serve(); });
        }

        ~ScriptedDaemon()
        {
            // The flag comes first: the waiting worker looks at it about every 20 ms, so join()
            // returns soon. The listening socket is closed only after that, as the worker still
            // polls it.
            stopping = true;
            if (worker.joinable())
                worker.join();
            if (listen_fd >= 0)
                close(listen_fd);
        }

        std::vector<std::string> commands()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return received;
        }

    private:
        // Waits for the descriptor to be readable, giving up when the daemon is stopped.
        bool readable(int fd)
        {
            while (!stopping)
            {
                pollfd p{fd, POLLIN, 0};
                if (poll(&p, 1, 20) > 0)
                    return true;
            }
            return false;
        }

        // Serves one client at a time; others wait in the backlog. The script is not restarted for
        // a new connection: after "<close>" the next client gets the reply that follows it.
        void serve()
        {
            while (readable(listen_fd))
            {
                int fd = accept(listen_fd, nullptr, nullptr);
                if (fd < 0)
                    continue;
                while (readable(fd))
                {
                    char buf[256];
                    ssize_t n = recv(fd, buf, sizeof(buf), 0);
                    if (n <= 0)
                        break;
                    std::string reply;
                    {
                        std::lock_guard<std::mutex> lock(mtx);
                        // Recorded before the reply is chosen, so a command answered by silence or
                        // a hang-up is listed too.
                        received.push_back(std::string(buf, (size_t)n));
                        if (!replies.empty())
                        {
                            reply = replies.front();
                            replies.erase(replies.begin());
                        }
                        else
                            reply = default_reply;
                    }
                    if (reply == "<close>")
                        break;
                    // With MSG_NOSIGNAL a client that has already gone gives an error here instead
                    // of a SIGPIPE that would end the test program.
                    if (!reply.empty())
                        send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                }
                close(fd);
            }
        }
    };

    // A rotator in memory: it is wherever it was last sent, and records every call.
    class FakeRotator : public rotator::RotatorHandler
    {
    public:
        // Guards `sent`, `az` and `el`; the atomics are read and set without it.
        std::mutex mtx;
        std::vector<std::pair<float, float>> sent;
        std::atomic<int> reads{0};
        std::atomic<bool> connected{true};
        std::atomic<int> found_disconnected{0}; // asked while not connected
        std::atomic<bool> throw_on_set{false};
        // Anything but ROTATOR_OK makes set_pos() return it and leave the position alone, though
        // the call is still listed in `sent`.
        std::atomic<int> set_status{rotator::ROTATOR_OK};
        float az = 0, el = 0;

        std::string get_id() override { return "fake"; }
        void set_settings(nlohmann::json) override {}
        nlohmann::json get_settings() override { return nlohmann::json::object(); }
        rotator::RotatorStatus get_pos(float *a, float *e) override
        {
            std::lock_guard<std::mutex> lock(mtx);
            reads++;
            *a = az;
            *e = el;
            return rotator::ROTATOR_OK;
        }
        rotator::RotatorStatus set_pos(float a, float e) override
        {
            // Thrown before the lock and the record, so a call that throws leaves no entry in
            // `sent`.
            if (throw_on_set)
                throw std::runtime_error("the fake rotator fails");
            std::lock_guard<std::mutex> lock(mtx);
            sent.push_back({a, e});
            auto status = (rotator::RotatorStatus)set_status.load();
            if (status == rotator::ROTATOR_OK)
            {
                az = a;
                el = e;
            }
            return status;
        }
        void render() override {}
        bool is_connected() override
        {
            const bool now = connected;
            if (!now)
                found_disconnected++;
            return now;
        }
        void connect() override { connected = true; }
        void disconnect() override { connected = false; }

        std::vector<std::pair<float, float>> sentSoFar()
        {
            std::lock_guard<std::mutex> lock(mtx);
            return sent;
        }
    };
} // namespace tracking_test
