/*
 * Runs one MQTT connection with a background thread. Publishing and subscribing queue packets in
 * the send buffer; the thread sends them and reads incoming ones through mqtt_sync, which leads to
 * the user's callback. Protocol failures are kept in client.error, which publish and subscribe
 * turn into exceptions on the caller's thread. The thread works on the socket and both buffers,
 * and this sets the order of start-up and teardown.
 */
#include "core/net/mqtt_client.h"

#include "core/exception.h"
#include "core/logger.h"

#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace corvane
{
    MQTTClient::MQTTClient(std::string host, std::string port, int buffer_size, callback_t cb) : callback(std::move(cb))
    {
        start(host, port, buffer_size, nullptr);
    }

    MQTTClient::MQTTClient(std::string host, std::string port, int buffer_size, callback_t cb, const Credentials &credentials)
        : callback(std::move(cb))
    {
        start(host, port, buffer_size, &credentials);
    }

    // Both constructors do their work here. A throw leaves the object unconstructed and its
    // destructor does not run, which is why the failure branches below close the socket and free
    // the buffers themselves.
    void MQTTClient::start(const std::string &host, const std::string &port, int buffer_size, const Credentials *credentials)
    {
        if (!callback)
            throw TESSARY_ERROR("MQTT client needs a message callback");
        // malloc takes a size_t, in which a negative size would become a huge one.
        if (buffer_size <= 0)
            throw TESSARY_ERROR("MQTT buffer size must be positive");
        running = true;

        socket = open_nb_socket(host.c_str(), port.c_str());
        if (socket == -1)
            throw TESSARY_ERROR("Failed to open socket: ");

        send_buffer = (uint8_t *)std::malloc(buffer_size);
        recv_buffer = (uint8_t *)std::malloc(buffer_size);
        // One of the two may have succeeded; release_buffers copes, as free does nothing with a
        // null pointer.
        if (send_buffer == nullptr || recv_buffer == nullptr)
        {
            close_socket();
            release_buffers();
            throw TESSARY_ERROR("MQTT buffers could not be allocated");
        }

        mqtt_init(&client, socket, send_buffer, buffer_size, recv_buffer, buffer_size, publish_callback);
        // Must be set before the thread starts: client_refresher and publish_callback both find
        // the object through this pointer.
        client.publish_response_callback_state = this;

        const char *user = credentials ? credentials->user.c_str() : nullptr;
        const char *password = credentials ? credentials->password.c_str() : nullptr;
        // MQTT allows an absent client id only with a clean session, so the two go together. 400
        // is the keep-alive in seconds. The call only queues the packet, so the broker's answer
        // arrives later, in the refresher.
        mqtt_connect(&client, client_id, nullptr, nullptr, 0, user, password, MQTT_CONNECT_CLEAN_SESSION, 400);
        if (client.error != MQTT_OK)
        {
            std::string error = mqtt_error_str((MQTTErrors)client.error.load());
            close_socket();
            release_buffers();
            throw TESSARY_ERROR("error: " + error);
        }

        refresher = std::thread(client_refresher, &client);
    }

    MQTTClient::~MQTTClient()
    {
        mqtt_disconnect(&client);
        running = false;
        // The thread must have ended before the socket is closed and the buffers are freed,
        // because mqtt_sync uses all of them.
        if (refresher.joinable())
            refresher.join();
        close_socket();
        release_buffers();
    }

    void MQTTClient::release_buffers()
    {
        std::free(send_buffer);
        std::free(recv_buffer);
        send_buffer = recv_buffer = nullptr;
    }

    void MQTTClient::publish(std::string topic, const uint8_t *data, int length, uint8_t flags)
    {
        // The cast to size_t below would turn -1 into the largest possible size.
        if (length < 0)
            throw TESSARY_ERROR("MQTT payload length must not be negative");
        mqtt_publish(&client, topic.c_str(), data, (size_t)length, flags);
        // Reading client.error instead of the call's own result also brings up a failure the
        // refresher met earlier.
        if (client.error != MQTT_OK)
            throw TESSARY_ERROR(std::string("error: ") + mqtt_error_str((MQTTErrors)client.error.load()));
    }

    void MQTTClient::subscribe(std::string topic, int max_qos)
    {
        mqtt_subscribe(&client, topic.c_str(), max_qos);
        if (client.error != MQTT_OK)
            throw TESSARY_ERROR(std::string("error: ") + mqtt_error_str((MQTTErrors)client.error.load()));
    }

    void MQTTClient::close_socket()
    {
        // The -1 mark makes a second call harmless: the descriptor number may by then belong to
        // another file.
        if (socket != -1)
        {
            close(socket);
            socket = -1;
        }
    }

    void MQTTClient::client_refresher(void *record)
    {
        auto *c = (mqtt_client *)record;
        auto *self = (MQTTClient *)c->publish_response_callback_state;
        while (self->running)
        {
            mqtt_sync(c);
            timespec wait{0, 100000};
            // Pauses 0.1 ms between rounds. A signal ends nanosleep early and leaves the remaining
            // time in `wait`, so the loop sleeps only the rest.
            while (nanosleep(&wait, &wait) == -1 && errno == EINTR)
            {
            }
        }
    }

    void MQTTClient::publish_callback(void **state, mqtt_response_publish *message)
    {
        auto *self = (MQTTClient *)*state;
        // The topic in the packet has no terminating zero, so its length must be given.
        std::string topic((const char *)message->topic_name, message->topic_name_size);
        // A throwing callback must not end the process from the background thread.
        try
        {
            // The payload lies in the receive buffer: a callback that needs it after returning
            // must copy it.
            self->callback(topic, (uint8_t *)message->application_message, (int)message->application_message_size);
        }
        catch (std::exception &e)
        {
            logger->error("MQTT message callback failed: %s", e.what());
        }
        catch (...)
        {
            logger->error("MQTT message callback failed: %s", "unknown exception");
        }
    }
} // namespace corvane
