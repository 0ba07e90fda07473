#pragma once

// Client of the rotctld network protocol (hamlib's rotator daemon): one text command per
// exchange over a TCP connection, answered by one text reply.
//
//   "p\n"                 ->  "<azimuth>\n<elevation>\n"   (degrees, e.g. "12.35\n45.00\n")
//   "P <az> <el>\n"       ->  "RPRT <code>\n"              (0 accepted, negative refused)
//
// A reply is what one receive delivers (at most 1000 bytes).

#include "tracking/rotator/rotator_handler.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace rotator
{
    // Azimuth then elevation, separated by any white space. False when either is missing.
    bool parseRotctlPosition(const std::string &reply, float &az, float &el);
    // The code of an "RPRT <code>" reply. False when the reply is not one.
    bool parseRotctlReport(const std::string &reply, int &code);
    // The set-position command for a position: two decimals each.
    std::string formatRotctlSetPosition(float az, float el);

    class RotctlHandler final : public RotatorHandler
    {
    private:
        struct Connection;
        std::unique_ptr<Connection> client; // absent while disconnected

    public:
        char address[100] = "127.0.0.1"; // dotted IPv4 form, at most 99 characters
        int port = 4533;
        int max_failures = 3;  // consecutive failed exchanges tolerated before disconnecting
        int failure_count = 0; // consecutive failed exchanges so far
        // How long one send or receive may wait for the daemon; a daemon slower than this
        // counts as gone, so a stalled daemon never holds the tracker's rotator thread.
        int io_timeout_ms = 3000;
        int connect_timeout_ms = 5000;

    private:
        // Serialises the panel's connect and disconnect with exchanges on the rotator thread.
        std::mutex link_mtx;
        std::atomic<bool> connected{false};

        std::string command_locked(const std::string &text, int &received);
        void l_connect_locked(const std::string &address, int port);
        void l_disconnect_locked();
        // command_locked() for get_pos and set_pos: a failed send gives an empty reply.
        std::string exchange_locked(const std::string &text, int &received);
        // Counts a failed exchange; drops the link after too many, or when nothing came back.
        void exchangeFailed_locked(int received);

    public:
        RotctlHandler();
        ~RotctlHandler();
        RotctlHandler(const RotctlHandler &) = delete;
        RotctlHandler &operator=(const RotctlHandler &) = delete;

        std::string get_id() override;
        void set_settings(nlohmann::json settings) override;
        nlohmann::json get_settings() override;
        RotatorStatus get_pos(float *az, float *el) override;
        RotatorStatus set_pos(float az, float el) override;
        void render() override;
        bool is_connected() override;
        void connect() override;
        void disconnect() override;

        // One exchange: sends the command, returns the reply and its byte count in
        // `received` (left alone when the receive failed, which also disconnects). A failed
        // send throws corvane_exception_t "Error sending to TCP socket!".
        std::string command(std::string text, int *received);
        // Connects to a daemon (any previous connection closed first). Failures are logged
        // and leave the handler disconnected.
        void l_connect(std::string address, int port);
        void l_disconnect();
    };
} // namespace rotator
