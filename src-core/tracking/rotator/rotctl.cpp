/*
 * Drives an antenna rotator through a daemon over TCP, one command and one reply at a time.
 * Methods that use the socket take link_mtx once and then call the _locked helpers, which expect
 * it held; the mutex is not recursive, so a helper must not call back into a locking method.
 * get_pos and set_pos send through exchange_locked, parse the reply, and hand failures to
 * exchangeFailed_locked, which decides whether the link survives. The atomic `connected` mirrors
 * `client`, so the panel can read the state without waiting for an exchange.
 */
#include "tracking/rotator/rotctl.h"

#include "core/exception.h"
#include "core/logger.h"
#include "widgets/style.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace rotator
{
    // There is no destructor closing fd, so whoever drops a Connection must close the socket
    // first; -1 means none is open.
    struct RotctlHandler::Connection
    {
        sockaddr_in addr{};
        int fd = -1;
    };

    // The outputs are written only when both numbers parse. An error report such as "RPRT -1"
    // fails at the first number and leaves them alone.
    bool parseRotctlPosition(const std::string &reply, float &az, float &el)
    {
        float a = 0, e = 0;
        if (std::sscanf(reply.c_str(), "%f\n%f", &a, &e) != 2)
            return false;
        az = a;
        el = e;
        return true;
    }

    bool parseRotctlReport(const std::string &reply, int &code)
    {
        int c = 0;
        if (std::sscanf(reply.c_str(), "RPRT %d", &c) != 1)
            return false;
        code = c;
        return true;
    }

    // For 123.456 and 7 this gives "P 123.46 7.00" and the newline that ends the command.
    std::string formatRotctlSetPosition(float az, float el)
    {
        char buf[30];
        std::snprintf(buf, sizeof(buf), "P %.2f %.2f\n", az, el);
        return buf;
    }

    RotctlHandler::RotctlHandler() {}

    // Defined here because destroying `client` needs the complete Connection type.
    RotctlHandler::~RotctlHandler()
    {
        std::lock_guard<std::mutex> lock(link_mtx);
        l_disconnect_locked();
    }

    std::string RotctlHandler::get_id() { return "rotctl"; }

    // Missing or wrongly typed keys keep the current values, and an open link is unaffected until
    // the next connect.
    void RotctlHandler::set_settings(nlohmann::json settings)
    {
        if (settings.contains("address") && settings["address"].is_string())
        {
            std::string text = settings["address"].get<std::string>();
            if (text.size() >= sizeof(address))
                logger->error("Rotator address is longer than %d characters, keeping %s", (int)sizeof(address) - 1, address);
            else
            {
                // Clearing the whole array first leaves a terminating zero after the text, which
                // the size check limits to 99 characters.
                std::memset(address, 0, sizeof(address));
                std::memcpy(address, text.data(), text.size());
            }
        }
        if (settings.contains("port") && (settings["port"].is_number() || settings["port"].is_boolean()))
        {
            if (settings["port"].is_boolean())
                port = settings["port"].get<bool>() ? 1 : 0;
            else if (settings["port"].is_number_float())
            {
                double p = settings["port"].get<double>();
                // Converting a double outside the int range is undefined, so such values, and NaN,
                // keep the old port; 4533.9 becomes 4533.
                if (p > -2147483648.0 && p < 2147483648.0)
                    port = (int)p;
            }
            else
                port = settings["port"].get<int>();
        }
    }

    nlohmann::json RotctlHandler::get_settings()
    {
        nlohmann::json out;
        out["address"] = std::string(address);
        out["port"] = port;
        return out;
    }

    bool RotctlHandler::is_connected() { return connected; }

    void RotctlHandler::connect() { l_connect(address, port); }

    void RotctlHandler::disconnect() { l_disconnect(); }

    void RotctlHandler::l_connect(std::string addr, int p)
    {
        std::lock_guard<std::mutex> lock(link_mtx);
        l_connect_locked(addr, p);
    }

    void RotctlHandler::l_disconnect()
    {
        std::lock_guard<std::mutex> lock(link_mtx);
        l_disconnect_locked();
    }

    void RotctlHandler::l_disconnect_locked()
    {
        if (client && client->fd >= 0)
            close(client->fd);
        client.reset();
        connected = false;
    }

    // The new connection is built aside and moved into `client` only once fully usable, so a
    // failure leaves the handler disconnected.
    void RotctlHandler::l_connect_locked(const std::string &addr, int p)
    {
        l_disconnect_locked();
        auto conn = std::make_unique<Connection>();
        try
        {
            conn->fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (conn->fd < 0)
                throw TESSARY_ERROR("Couldn't open TCP socket!");

            conn->addr.sin_family = AF_INET;
            conn->addr.sin_port = htons((uint16_t)p);
            // The range is checked on the int because the 16-bit cast would wrap: 65537 would
            // become port 1.
            bool usable = p > 0 && p < 65536 && inet_pton(AF_INET, addr.c_str(), &conn->addr.sin_addr) == 1;

            // Connect without blocking, so an address that never answers costs a bounded wait
            // rather than the system's minutes-long time-out.
            int flags = fcntl(conn->fd, F_GETFL, 0);
            bool ok = usable && flags >= 0 && fcntl(conn->fd, F_SETFL, flags | O_NONBLOCK) == 0;
            if (ok)
            {
                int r = ::connect(conn->fd, (sockaddr *)&conn->addr, sizeof(conn->addr));
                if (r != 0 && errno == EINPROGRESS)
                {
                    // The socket turns writable when the attempt ends, whether it succeeded or was
                    // refused, so SO_ERROR must be read to tell which.
                    pollfd pfd{conn->fd, POLLOUT, 0};
                    int err = 0;
                    socklen_t len = sizeof(err);
                    ok = poll(&pfd, 1, connect_timeout_ms) == 1 && getsockopt(conn->fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
                }
                else
                    ok = r == 0;
            }
            // Blocking mode must return before any exchange; otherwise recv would fail at once
            // instead of waiting for the reply.
            if (ok)
                ok = fcntl(conn->fd, F_SETFL, flags) == 0;
            if (ok)
            {
                // 2500 ms splits into 2 s and 500000 us. The value is fixed per socket, so a
                // changed io_timeout_ms applies from the next connection.
                timeval tv{io_timeout_ms / 1000, (io_timeout_ms % 1000) * 1000};
                ok = setsockopt(conn->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv)) == 0 &&
                     setsockopt(conn->fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv)) == 0;
            }
            if (!ok)
            {
                close(conn->fd);
                conn->fd = -1;
                throw TESSARY_ERROR("Couldn't connect to TCP socket!");
            }
        }
        catch (std::exception &e)
        {
            logger->error("Could not connect to Rotcld! %s", e.what());
            return;
        }
        client = std::move(conn);
        failure_count = 0;
        connected = true;
    }

    std::string RotctlHandler::command(std::string text, int *received)
    {
        std::lock_guard<std::mutex> lock(link_mtx);
        // Seeded with the caller's value so that a failed receive, which does not set the count,
        // hands it back unchanged.
        int count = received ? *received : 0;
        std::string reply = command_locked(text, count);
        if (received)
            *received = count;
        return reply;
    }

    // A missing link or incomplete send throws, while a receive error disconnects and returns an
    // empty reply without touching `received`.
    std::string RotctlHandler::command_locked(const std::string &text, int &received)
    {
        if (!client)
            throw TESSARY_ERROR("Error sending to TCP socket!");
        // MSG_NOSIGNAL: a daemon that closed the connection must not end the process.
        if (send(client->fd, text.data(), text.size(), MSG_NOSIGNAL) != (ssize_t)text.size())
            throw TESSARY_ERROR("Error sending to TCP socket!");

        char buf[1000];
        ssize_t n = recv(client->fd, buf, sizeof(buf), 0);
        if (n < 0)
        {
            // The receive time-out arrives as one of these codes. It is turned into zero bytes,
            // the same result as a connection closed by the daemon.
            if (errno == EAGAIN || errno == EWOULDBLOCK)
            {
                logger->warn("The rotator daemon did not answer within %d ms", io_timeout_ms);
                n = 0;
            }
            else
            {
                logger->error("Error receiving from TCP socket!");
                l_disconnect_locked();
                return std::string();
            }
        }
        received = (int)n;
        return std::string(buf, (size_t)n);
    }

    // On a throw `received` keeps its value, so callers must start it at 0 for the failure to drop
    // the link.
    std::string RotctlHandler::exchange_locked(const std::string &text, int &received)
    {
        try
        {
            return command_locked(text, received);
        }
        catch (std::exception &)
        {
            // Counted as an exchange that brought nothing back, which drops the link.
            logger->error("Error sending to TCP socket!");
            return std::string();
        }
    }

    // Zero bytes drop the link at once. Replies that arrive but do not parse are tolerated up to
    // max_failures: with 3, the fourth in a row disconnects.
    void RotctlHandler::exchangeFailed_locked(int received)
    {
        failure_count++;
        if (failure_count > max_failures || received <= 0)
        {
            l_disconnect_locked();
            failure_count = 0;
        }
    }

    RotatorStatus RotctlHandler::get_pos(float *az, float *el)
    {
        std::lock_guard<std::mutex> lock(link_mtx);
        if (!client)
            return ROTATOR_NO_LINK;
        int received = 0;
        std::string reply = exchange_locked("p\n", received);
        float a, e;
        if (parseRotctlPosition(reply, a, e))
        {
            failure_count = 0;
            *az = a;
            *el = e;
            return ROTATOR_OK;
        }
        exchangeFailed_locked(received);
        return ROTATOR_NO_LINK;
    }

    RotatorStatus RotctlHandler::set_pos(float az, float el)
    {
        std::lock_guard<std::mutex> lock(link_mtx);
        if (!client)
            return ROTATOR_NO_LINK;
        int received = 0;
        std::string reply = exchange_locked(formatRotctlSetPosition(az, el), received);
        int code;
        if (parseRotctlReport(reply, code))
        {
            // A refusal is still a well-formed answer, so it clears the failure count and keeps
            // the link.
            failure_count = 0;
            return code == 0 ? ROTATOR_OK : ROTATOR_REFUSED;
        }
        exchangeFailed_locked(received);
        return ROTATOR_NO_LINK;
    }

    void RotctlHandler::render()
    {
        // Read once per frame: the rotator thread may drop the link while drawing, and
        // beginDisabled and endDisabled must stay paired.
        bool is_conn = connected;
        if (is_conn)
            style::beginDisabled();
        ImGui::InputText("Address##rotctladdress", address, sizeof(address));
        ImGui::InputInt("Port##rotctlport", &port, 1, 100);
        if (is_conn)
        {
            style::endDisabled();
            if (ImGui::Button("Disconnect##rotctldisconnect"))
                l_disconnect();
        }
        else if (ImGui::Button("Connect##rotctlconnect"))
            l_connect(address, port);
    }
} // namespace rotator
