#pragma once

// A small MQTT 3.1.1 client interface: open a connection, queue CONNECT, PUBLISH,
// SUBSCRIBE and DISCONNECT, and drive the traffic with mqtt_sync from one thread. The
// protocol itself is Debian's libmosquitto; this layer adds the buffer-size accounting,
// the sticky error state and the delivery of received messages to one callback.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct mosquitto;

enum MQTTErrors : int
{
    MQTT_ERROR_UNKNOWN = -100,
    MQTT_ERROR_NULLPTR,
    MQTT_ERROR_CONNECT_NOT_CALLED,
    MQTT_ERROR_SEND_BUFFER_IS_FULL,
    MQTT_ERROR_RECV_BUFFER_TOO_SMALL,
    MQTT_ERROR_SOCKET_ERROR,
    MQTT_ERROR_CONNECTION_REFUSED,
    MQTT_ERROR_CONNECTION_CLOSED,
    MQTT_ERROR_MALFORMED_REQUEST,
    MQTT_ERROR_PUBLISH_FORBIDDEN_QOS,
    MQTT_ERROR_SUBSCRIBE_FAILED,
    MQTT_ERROR_OUT_OF_MEMORY,
    MQTT_OK = 1,
};

// Publish flags, as the bits of the PUBLISH fixed header.
enum MQTTPublishFlags : uint8_t
{
    MQTT_PUBLISH_RETAIN = 0x01,
    MQTT_PUBLISH_QOS_0 = 0x00,
    MQTT_PUBLISH_QOS_1 = 0x02,
    MQTT_PUBLISH_QOS_2 = 0x04,
    MQTT_PUBLISH_QOS_MASK = 0x06,
};

enum MQTTConnectFlags : uint8_t
{
    MQTT_CONNECT_CLEAN_SESSION = 0x02,
};

// One received message. Pointers are valid only during the callback; the payload lies in
// the receive buffer and is not zero-terminated.
struct mqtt_response_publish
{
    const void *topic_name;
    uint16_t topic_name_size;
    const void *application_message;
    size_t application_message_size;
    uint8_t qos_level;
    bool retain_flag;
};

using mqtt_publish_callback_t = void (*)(void **state, mqtt_response_publish *message);

// The protocol state of one client. It stays at one address while in use.
struct mqtt_client
{
    mqtt_client() = default;
    ~mqtt_client();
    mqtt_client(const mqtt_client &) = delete;
    mqtt_client &operator=(const mqtt_client &) = delete;

    int socketfd = -1;
    mosquitto *mosq = nullptr;
    // Sticky: once an error is set the client stays in it.
    std::atomic<int> error{MQTT_ERROR_CONNECT_NOT_CALLED};
    uint8_t *send_buffer = nullptr;
    size_t send_buffer_size = 0;
    uint8_t *recv_buffer = nullptr;
    size_t recv_buffer_size = 0;
    mqtt_publish_callback_t publish_response_callback = nullptr;
    void *publish_response_callback_state = nullptr;
    // Held for every call into the library and while the publish callback runs; recursive
    // so that a callback may publish.
    std::recursive_mutex mutex;
};

// A connected, non-blocking TCP socket to host:port (any address family, the first address
// that accepts), or -1. A name that does not resolve also prints the resolver's message on
// standard error.
int open_nb_socket(const char *host, const char *port);

MQTTErrors mqtt_init(mqtt_client *client, int sockfd, uint8_t *sendbuf, size_t sendbufsz, uint8_t *recvbuf, size_t recvbufsz,
                     mqtt_publish_callback_t publish_callback);

MQTTErrors mqtt_connect(mqtt_client *client, const char *client_id, const char *will_topic, const void *will_message,
                        size_t will_message_size, const char *user_name, const char *password, uint8_t connect_flags,
                        uint16_t keep_alive);

MQTTErrors mqtt_publish(mqtt_client *client, const char *topic_name, const void *application_message,
                        size_t application_message_size, uint8_t publish_flags);

MQTTErrors mqtt_subscribe(mqtt_client *client, const char *topic_name, int max_qos_level);

// Sends what is queued, receives and handles what arrived (waiting briefly for traffic).
MQTTErrors mqtt_sync(mqtt_client *client);

MQTTErrors mqtt_disconnect(mqtt_client *client);

const char *mqtt_error_str(MQTTErrors error);
