#pragma once

#include "handlers/experimental/decoupled/remote_handler_backend.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace corvane::handlers
{
    // Where the remote-control server listens and the client looks for it by default. One
    // TCP port carries both the HTTP interface and the bus socket.
    constexpr const char *REMOTE_CONTROL_DEFAULT_ADDRESS = "127.0.0.1:8080";

    // Serves another backend of this process over HTTP, and relays its stream events both to
    // this object's own receiver and, as stream messages, to every peer of an NNG bus0 socket
    // reached over WebSocket at "/ws" on the same port. Locally it is itself a backend that
    // forwards every call to the wrapped one, so a front end can sit on it while remote
    // clients watch and steer the same backend.
    //
    // HTTP interface (status 200, "Content-Type: application/json; charset=utf-8", compact
    // JSON with non-ASCII text as raw UTF-8 and bytes that are not UTF-8 replaced):
    //   GET  /list  the wrapped backend's item list, object keys in ascending byte order;
    //   POST /get   body: the key itself as raw text; answers its value (null when unknown);
    //   POST /set   body: a JSON object of key: value pairs, applied in ascending key order
    //               with the wrapped backend's set_cfg(values); answers {"res": N}, or
    //               {"res": 2, "err": reason, "input": body} for a body that is not JSON.
    // An error of the wrapped backend while listing or reading answers status 500 with
    // {"err": reason}; a body over 1 MiB is refused with 400.
    //
    // Nothing authenticates: anyone who reaches the address controls the backend. It listens
    // on the loopback interface unless told otherwise, and warns about any other host.
    // Network trouble never throws: when the port is taken, the object still works locally,
    // logs why, and serves nothing (serving() is false).
    class TestHttpBackend : public RemoteHandlerBackend
    {
    public:
        std::shared_ptr<RemoteHandlerBackend> wrapped;

        // `address`: "host:port", ":port" or a port (see net::normalizeListenAddress). An
        // address that cannot be read is logged and nothing is served.
        explicit TestHttpBackend(std::shared_ptr<RemoteHandlerBackend> backend,
                                 std::string address = REMOTE_CONTROL_DEFAULT_ADDRESS);
        // Removes the relay from the wrapped backend, stops answering requests (one running
        // now finishes first), closes the bus socket and frees the port.
        ~TestHttpBackend() override;

        nlohmann::ordered_json _get_cfg_list() override;
        nlohmann::ordered_json _get_cfg(std::string key) override;
        // The wrapped backend's public write: its own "upd" is relayed, then this object's
        // follows, so a local receiver sees two per key and the bus one.
        int _set_cfg(std::string key, nlohmann::ordered_json value) override;

        // The normalised address served ("127.0.0.1:8080"), empty when it could not be read.
        const std::string &address() const { return listen_address; }
        // Whether the HTTP interface and the bus socket are both up.
        bool serving() const;

        struct Server; // the NNG side, kept out of this header

    private:
        std::string listen_address;
        std::unique_ptr<Server> server;
    };

    // The other end of TestHttpBackend: a backend with no state of its own that turns each
    // read and write into an HTTP request to such a server, and each stream message arriving
    // on the bus socket into a stream event for its own receiver, on its receive thread.
    //
    // A failed request or an answer that does not parse reads as null, and writes as
    // CFG_FAILED; the HTTP helper logs the request failures. Messages that do not follow the
    // stream message layout are dropped with a log line. When the server is not there at
    // construction, the bus keeps dialling in the background, so streams start once it is.
    class TestHttpClientBackend : public RemoteHandlerBackend
    {
    public:
        const std::string server_address; // "host:port"
        const std::string ws_url;         // "ws://" + server_address + "/ws"
        const std::string http_url;       // "http://" + server_address, no trailing slash

        explicit TestHttpClientBackend(std::string server_address = REMOTE_CONTROL_DEFAULT_ADDRESS);
        // Ends the receive thread (in a tenth of a second at most), then closes the bus socket.
        ~TestHttpClientBackend() override;

        nlohmann::ordered_json _get_cfg_list() override;
        nlohmann::ordered_json _get_cfg(std::string key) override;
        // Throws (CFG_FAILED through set_cfg) when the request fails or the answer carries no
        // numeric "res".
        int _set_cfg(std::string key, nlohmann::ordered_json value) override;

        // Stream messages dropped so far for not following the layout.
        uint64_t dropped_messages() const { return dropped.load(); }

        struct Bus; // the NNG side, kept out of this header

    private:
        std::unique_ptr<Bus> bus;
        std::atomic<bool> rx_should_run{true};
        std::atomic<uint64_t> dropped{0};
        std::thread rx_thread;

        void rxThread();
    };
} // namespace corvane::handlers
