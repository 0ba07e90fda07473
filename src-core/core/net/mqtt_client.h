#pragma once

#include "libs/mqtt/mqtt.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace corvane
{
    // MQTT publisher and subscriber for plugins. A background thread moves the traffic and
    // hands every received message to the callback (on that thread, under the client's
    // lock: it should return quickly; it may publish on the same client). Errors raise
    // corvane_exception_t. Not copyable or movable: the protocol state points back to the
    // object.
    class MQTTClient
    {
    public:
        using callback_t = std::function<void(std::string topic, uint8_t *payload, int length)>;

        // For brokers that require a login. The connection itself is plain TCP: use it on
        // trusted networks, or through a local TLS tunnel.
        struct Credentials
        {
            std::string user;
            std::string password;
        };

    private:
        int socket = -1;
        mqtt_client client;
        const char *client_id = nullptr;
        uint8_t *send_buffer = nullptr;
        uint8_t *recv_buffer = nullptr;
        callback_t callback;
        std::thread refresher;
        std::atomic<bool> running{false};

        void start(const std::string &host, const std::string &port, int buffer_size, const Credentials *credentials);
        static void client_refresher(void *client);
        static void publish_callback(void **state, mqtt_response_publish *message);
        void release_buffers();

    public:
        // buffer_size bytes for each of the send and receive buffers: the largest packet
        // either way must fit.
        MQTTClient(std::string host, std::string port, int buffer_size, callback_t callback);
        // The same, logging in. A refused login shows as an error at the next publish or
        // subscribe.
        MQTTClient(std::string host, std::string port, int buffer_size, callback_t callback, const Credentials &credentials);
        ~MQTTClient();
        MQTTClient(const MQTTClient &) = delete;
        MQTTClient &operator=(const MQTTClient &) = delete;

        // flags: MQTT_PUBLISH_QOS_* and MQTT_PUBLISH_RETAIN bits.
        void publish(std::string topic, const uint8_t *data, int length, uint8_t flags);
        void subscribe(std::string topic, int max_qos);
        void close_socket();
    };
} // namespace corvane
