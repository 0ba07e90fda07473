#include "handlers/experimental/decoupled/http_backend.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/net/listen_address.h"
#include "core/net/nng_http.h"
#include "handlers/experimental/decoupled/stream_message.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>
#include <nng/nng.h>
#include <nng/protocol/bus0/bus.h>
#include <nng/supplemental/http/http.h>

#include <chrono>
#include <climits>
#include <shared_mutex>
#include <stdexcept>

namespace corvane::handlers
{
    namespace
    {
        constexpr const char *JSON_TYPE = "application/json; charset=utf-8";
        // Request bodies are keys and small objects of settings.
        constexpr size_t MAX_REQUEST_BODY = 1 << 20;
        // Deeper documents are refused while they are parsed: building, converting and
        // writing a document recurse once per level, and a body of a million brackets would
        // run the thread out of stack.
        constexpr int MAX_JSON_DEPTH = 64;
        // What a server's reply (/list, /get, /set) may take in memory as it is read.
        const size_t REPLY_MEMORY = receivedJsonMemory(download_bounds::REMOTE_CONTROL_REPLY.bytes);
        // Messages queued per peer on either side of the bus. The library's default sends
        // only while a peer is idle, so everything emitted while a spectrum is on the wire
        // (meters, change notifications) was lost; a slow peer still loses messages, no
        // more than this many of them held for it.
        constexpr int BUS_QUEUE = 16;
        // The largest stream message this system sends is a spectrum of 524288 bins (2 MiB);
        // the bound keeps a misbehaving peer from making the client allocate without limit.
        constexpr size_t MAX_STREAM_MESSAGE = 64 << 20;
        // How long the client's receive waits before it looks whether the client is being
        // destroyed, which therefore takes at most this long.
        constexpr int RECEIVE_WAKE_MS = 100;

        // Compact, non-ASCII text as raw UTF-8, bytes that are not UTF-8 replaced: a key or a
        // value may carry any bytes, and the writer would otherwise throw on them.
        template <typename Json>
        std::string compact(const Json &value)
        {
            return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        }

        nlohmann::json parseLimited(const std::string &text)
        {
            return nlohmann::json::parse(text, [](int depth, nlohmann::json::parse_event_t, nlohmann::json &) {
                if (depth > MAX_JSON_DEPTH)
                    throw std::invalid_argument("JSON nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
                return true;
            });
        }

        void reply(nng_aio *aio, uint16_t status, const std::string &body) { net::replyHttp(aio, status, JSON_TYPE, body.data(), body.size()); }

        std::string requestBody(nng_aio *aio)
        {
            nng_http_req *req = (nng_http_req *)nng_aio_get_input(aio, 0);
            void *data = nullptr;
            size_t size = 0;
            if (req)
                nng_http_req_get_data(req, &data, &size);
            return data && size > 0 ? std::string((const char *)data, size) : std::string();
        }
    } // namespace

    // The request handlers reach the object through this gate, which outlives it: the library
    // may still hold the handlers (and call one) after the object is gone. Handlers hold it
    // shared while they work; the destructor takes it exclusively to close it.
    struct ServerGate
    {
        std::shared_mutex mtx;
        TestHttpBackend *owner = nullptr;
    };

    struct TestHttpBackend::Server
    {
        std::shared_ptr<ServerGate> gate = std::make_shared<ServerGate>();
        nng_http_server *http = nullptr;
        bool handlers_added = false;
        bool http_started = false;
        nng_socket bus = NNG_SOCKET_INITIALIZER;
        bool bus_open = false;
        std::atomic<bool> bus_listening{false}; // read by the relay on any thread

        using Answer = void (*)(TestHttpBackend &, nng_aio *);

        // One handler: runs `answer` on the object while the gate is open, else says the
        // server is going away.
        template <Answer answer>
        static void serve(nng_aio *aio)
        {
            nng_http_handler *handler = (nng_http_handler *)nng_aio_get_input(aio, 1);
            auto *gate = handler ? (std::shared_ptr<ServerGate> *)nng_http_handler_get_data(handler) : nullptr;
            if (!gate || !*gate)
                return reply(aio, 503, "{\"err\":\"The server is shutting down\"}");
            std::shared_lock<std::shared_mutex> lock((*gate)->mtx);
            if (!(*gate)->owner)
                return reply(aio, 503, "{\"err\":\"The server is shutting down\"}");
            try
            {
                answer(*(*gate)->owner, aio);
            }
            catch (std::exception &e)
            {
                logger->error("Remote control request failed : %s", e.what());
                nlohmann::json err;
                err["err"] = e.what();
                reply(aio, 500, compact(err));
            }
        }

        static void answerList(TestHttpBackend &self, nng_aio *aio)
        {
            // The plain JSON type orders object keys by their bytes.
            nlohmann::json list = self.wrapped->get_cfg_list();
            reply(aio, 200, compact(list));
        }

        static void answerGet(TestHttpBackend &self, nng_aio *aio)
        {
            nlohmann::ordered_json value = self.wrapped->get_cfg(requestBody(aio));
            reply(aio, 200, compact(value));
        }

        static void answerSet(TestHttpBackend &self, nng_aio *aio)
        {
            std::string body = requestBody(aio);
            nlohmann::ordered_json answer;
            try
            {
                // Parsed as the plain type: members are applied in ascending key order, and
                // of a key given twice the last value wins.
                nlohmann::ordered_json values = nlohmann::ordered_json(parseLimited(body));
                answer["res"] = self.wrapped->set_cfg(std::move(values));
            }
            catch (std::exception &e)
            {
                answer = nlohmann::ordered_json();
                answer["res"] = CFG_FAILED;
                answer["err"] = e.what();
                answer["input"] = body;
            }
            reply(aio, 200, compact(answer));
        }

        bool addHandler(const char *path, const char *method, void (*fn)(nng_aio *))
        {
            net::HttpHandlerSpec spec{path, method, fn};
            spec.max_body = MAX_REQUEST_BODY;
            spec.data = new std::shared_ptr<ServerGate>(gate);
            spec.free_data = [](void *p) { delete (std::shared_ptr<ServerGate> *)p; };
            return net::addHttpHandler(http, spec) != nullptr;
        }

        void start(TestHttpBackend &self, const std::string &address)
        {
            {
                std::unique_lock<std::shared_mutex> lock(gate->mtx);
                gate->owner = &self;
            }

            nng_url *url = nullptr;
            int rv = nng_url_parse(&url, ("http://" + address).c_str());
            if (rv == 0)
                rv = nng_http_server_hold(&http, url);
            if (url)
                nng_url_free(url);
            if (rv != 0)
            {
                http = nullptr;
                logger->error("Remote control could not create its server on %s : %s", address.c_str(), nng_strerror(rv));
                return;
            }
            // A second server on the same address in this process would be handed the first
            // one's instance: its handlers then clash and it must leave the instance alone.
            handlers_added = addHandler("/list", "GET", serve<answerList>) && addHandler("/get", "POST", serve<answerGet>) &&
                             addHandler("/set", "POST", serve<answerSet>);

            rv = nng_bus0_open(&bus);
            if (rv != 0)
                logger->error("pair open error (%s)", nng_strerror(rv));
            bus_open = rv == 0;
            if (bus_open)
                nng_socket_set_int(bus, NNG_OPT_SENDBUF, BUS_QUEUE);
            if (bus_open && handlers_added)
            {
                rv = nng_listen(bus, ("ws://" + address + "/ws").c_str(), nullptr, 0);
                if (rv != 0)
                    logger->error("server listen error (ws://%s/ws : %s)", address.c_str(), nng_strerror(rv));
                bus_listening = rv == 0;
            }

            if (handlers_added)
            {
                rv = nng_http_server_start(http);
                if (rv != 0)
                    logger->error("Remote control could not listen on %s : %s", address.c_str(), nng_strerror(rv));
                http_started = rv == 0;
            }
            if (http_started)
                logger->info("Remote control served on http://%s", address.c_str());
        }

        void stop()
        {
            {
                // Waits for a request being answered now; later ones find the gate closed.
                std::unique_lock<std::shared_mutex> lock(gate->mtx);
                gate->owner = nullptr;
            }
            if (bus_open)
                nng_close(bus); // ends the WebSocket listener and its hold on the server
            bus_open = bus_listening = false;
            if (http)
            {
                if (http_started)
                    nng_http_server_stop(http);
                nng_http_server_release(http);
            }
            http = nullptr;
            http_started = handlers_added = false;
        }
    };

    TestHttpBackend::TestHttpBackend(std::shared_ptr<RemoteHandlerBackend> backend, std::string address)
        : wrapped(std::move(backend)), server(std::make_unique<Server>())
    {
        // The relay, installed first: every event of the wrapped backend reaches the local
        // receiver, then the bus. A message that cannot go at once (no peer, a full queue)
        // is dropped: a slow viewer must not hold up the DSP thread that emits.
        wrapped->set_stream_callback([this](std::string name, uint8_t *data, size_t length) {
            emit_stream(name, data, length);
            if (!server->bus_listening)
                return;
            try
            {
                std::vector<uint8_t> message = encodeStreamMessage(name, data, length);
                nng_send(server->bus, message.data(), message.size(), NNG_FLAG_NONBLOCK);
            }
            catch (std::exception &e)
            {
                logger->error("Stream event not sent : %s", e.what());
            }
        });

        try
        {
            listen_address = net::normalizeListenAddress(address);
        }
        catch (std::exception &e)
        {
            logger->error("Remote control not served : %s", e.what());
            return;
        }
        net::warnUnlessLoopback(listen_address, "Remote control on " + listen_address, "controls this recorder");
        server->start(*this, listen_address);
    }

    TestHttpBackend::~TestHttpBackend()
    {
        // No relayed event may reach this object once its destruction has begun.
        wrapped->set_stream_callback(nullptr);
        server->stop();
    }

    bool TestHttpBackend::serving() const { return server->http_started && server->bus_listening; }

    nlohmann::ordered_json TestHttpBackend::_get_cfg_list() { return wrapped->get_cfg_list(); }

    nlohmann::ordered_json TestHttpBackend::_get_cfg(std::string key) { return wrapped->get_cfg(std::move(key)); }

    int TestHttpBackend::_set_cfg(std::string key, nlohmann::ordered_json value) { return wrapped->set_cfg(std::move(key), std::move(value)); }

    struct TestHttpClientBackend::Bus
    {
        nng_socket socket = NNG_SOCKET_INITIALIZER;
        bool open = false;
    };

    TestHttpClientBackend::TestHttpClientBackend(std::string address)
        : server_address(std::move(address)), ws_url("ws://" + server_address + "/ws"), http_url("http://" + server_address),
          bus(std::make_unique<Bus>())
    {
        int rv = nng_bus0_open(&bus->socket);
        if (rv != 0)
            logger->error("pair open error (%s)", nng_strerror(rv));
        bus->open = rv == 0;
        if (bus->open)
        {
            nng_socket_set_size(bus->socket, NNG_OPT_RECVMAXSZ, MAX_STREAM_MESSAGE);
            nng_socket_set_int(bus->socket, NNG_OPT_RECVBUF, BUS_QUEUE);
            nng_socket_set_ms(bus->socket, NNG_OPT_RECVTIMEO, RECEIVE_WAKE_MS);
            rv = nng_dial(bus->socket, ws_url.c_str(), nullptr, 0);
            if (rv != 0)
            {
                logger->warn("server listen error (%s : %s); streams start once the server is up", ws_url.c_str(), nng_strerror(rv));
                // A background dialler retries until the server appears.
                nng_dial(bus->socket, ws_url.c_str(), nullptr, NNG_FLAG_NONBLOCK);
            }
        }
        rx_thread = std::thread(&TestHttpClientBackend::rxThread, this);
    }

    TestHttpClientBackend::~TestHttpClientBackend()
    {
        // The receive thread ends first, at its next time-out at the latest, and only then is
        // the socket closed. Closing it under the thread is not safe: a receive that enters the
        // socket while it closes is never ended, and waits on a socket already freed.
        rx_should_run = false;
        if (rx_thread.joinable())
            rx_thread.join();
        if (bus->open)
            nng_close(bus->socket);
    }

    void TestHttpClientBackend::rxThread()
    {
        using clock = std::chrono::steady_clock;
        clock::time_point last_report{};
        uint64_t unreported = 0;

        // A receive that times out takes no message: one arriving meanwhile waits in the
        // socket's queue for the next.
        while (rx_should_run && bus->open)
        {
            char *buffer = nullptr;
            size_t size = 0;
            int rv = nng_recv(bus->socket, &buffer, &size, NNG_FLAG_ALLOC);
            if (rv == NNG_ETIMEDOUT)
                continue;
            if (rv != 0)
                break; // closed
            if (size > 0)
            {
                StreamMessageView view;
                std::string error;
                if (decodeStreamMessage((const uint8_t *)buffer, size, view, error))
                    emit_stream(std::string(view.name), view.payload, view.length);
                else
                {
                    dropped++;
                    unreported++;
                    // One line per second at most: a broken peer may send thousands.
                    if (clock::now() - last_report >= std::chrono::seconds(1))
                    {
                        logger->warn("Dropped %llu stream message(s) from %s, last one %s", (unsigned long long)unreported, ws_url.c_str(),
                                     error.c_str());
                        unreported = 0;
                        last_report = clock::now();
                    }
                }
            }
            nng_free(buffer, size);
        }
    }

    nlohmann::ordered_json TestHttpClientBackend::_get_cfg_list()
    {
        std::string body;
        if (perform_http_request(http_url + "/list", body, "", nullptr, download_bounds::REMOTE_CONTROL_REPLY))
            return nullptr;
        try
        {
            return parseReceivedOrderedJson(body, "the reply", REPLY_MEMORY, MAX_JSON_DEPTH);
        }
        catch (std::exception &)
        {
            return nullptr;
        }
    }

    nlohmann::ordered_json TestHttpClientBackend::_get_cfg(std::string key)
    {
        std::string body;
        if (perform_http_request_post(http_url + "/get", body, key, "", download_bounds::REMOTE_CONTROL_REPLY))
            return nullptr;
        try
        {
            return parseReceivedOrderedJson(body, "the reply", REPLY_MEMORY, MAX_JSON_DEPTH);
        }
        catch (std::exception &)
        {
            return nullptr;
        }
    }

    int TestHttpClientBackend::_set_cfg(std::string key, nlohmann::ordered_json value)
    {
        nlohmann::json request;
        request[key] = nlohmann::json(value);
        std::string body;
        if (perform_http_request_post(http_url + "/set", body, compact(request), "", download_bounds::REMOTE_CONTROL_REPLY))
            throw TESSARY_ERROR("Remote write of " + key + " failed");
        nlohmann::json answer = parseReceivedJson(body, "the reply", REPLY_MEMORY, MAX_JSON_DEPTH);
        const nlohmann::json &res = answer.at("res");
        if (!res.is_number_integer() || res.get<int64_t>() < 0 || res.get<int64_t>() > INT_MAX)
            throw TESSARY_ERROR("Remote write of " + key + " answered " + compact(answer));
        return (int)res.get<int64_t>();
    }
} // namespace corvane::handlers
