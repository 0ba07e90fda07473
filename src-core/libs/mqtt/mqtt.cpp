/*
 * Drives an MQTT session through a libmosquitto handle, with no library thread. mqtt_init stores
 * the caller's buffers, mqtt_connect then creates the handle, and from there publish and subscribe
 * requests pass queue_check before the library takes them. Calls to mqtt_sync move the bytes, and
 * the connect, subscribe and message callbacks run inside its read step. Those callbacks have no
 * return value, so their failures reach the caller through client->error, which queue_check and
 * mqtt_sync read. Negative values there are errors and MQTT_OK is 1.
 */
#include "libs/mqtt/mqtt.h"

#include <mosquitto.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace
{
    // Longest wait for traffic inside one mqtt_sync; outgoing packets wake it at once.
    constexpr int sync_wait_ms = 20;

    // The library must be initialised before its first handle is made. call_once also makes a
    // second thread that connects at the same moment wait until this has finished.
    void ensure_library_init()
    {
        static std::once_flag once;
        std::call_once(once, [] { mosquitto_lib_init(); });
    }

    // Bytes of an MQTT packet whose remaining part is n bytes long.
    size_t packet_size(size_t remaining)
    {
        // The length field holds seven bits per byte, so 127 fits in one byte and 128 needs two.
        // With 200 bytes remaining, the packet takes 1 + 2 + 200 = 203.
        size_t length_bytes = remaining < 128 ? 1 : remaining < 16384 ? 2 : remaining < 2097152 ? 3 : 4;
        return 1 + length_bytes + remaining;
    }

    // Callable from any thread without the lock. A failed exchange reloads expected, so the loop
    // ends as soon as another thread has stored an error. It cannot replace the initial
    // MQTT_ERROR_CONNECT_NOT_CALLED either, which is negative too.
    void set_error(mqtt_client *client, MQTTErrors error)
    {
        int expected = client->error.load();
        // The first error sticks.
        while (expected >= 0 && !client->error.compare_exchange_weak(expected, error))
        {
        }
    }

    MQTTErrors error_from_mosquitto(int rc)
    {
        switch (rc)
        {
        case MOSQ_ERR_SUCCESS:
            return MQTT_OK;
        case MOSQ_ERR_NOMEM:
            return MQTT_ERROR_OUT_OF_MEMORY;
        case MOSQ_ERR_NO_CONN:
        case MOSQ_ERR_CONN_LOST:
            return MQTT_ERROR_CONNECTION_CLOSED;
        case MOSQ_ERR_CONN_REFUSED:
            return MQTT_ERROR_CONNECTION_REFUSED;
        case MOSQ_ERR_INVAL:
        case MOSQ_ERR_PAYLOAD_SIZE:
        case MOSQ_ERR_MALFORMED_UTF8:
        case MOSQ_ERR_OVERSIZE_PACKET:
            return MQTT_ERROR_MALFORMED_REQUEST;
        case MOSQ_ERR_ERRNO:
            return MQTT_ERROR_SOCKET_ERROR;
        default:
            return MQTT_ERROR_UNKNOWN;
        }
    }

    // The broker's answer arrives here during a later mqtt_sync, after mqtt_connect has already
    // returned MQTT_OK. A refusal therefore shows up only in client->error.
    void on_connect(mosquitto *, void *obj, int rc)
    {
        if (rc != 0)
            set_error((mqtt_client *)obj, MQTT_ERROR_CONNECTION_REFUSED);
    }

    // 0x80 is the SUBACK code for a refused subscription. One refused topic puts the whole client
    // in the error state, which also stops further publishing.
    void on_subscribe(mosquitto *, void *obj, int, int count, const int *granted)
    {
        for (int i = 0; i < count; i++)
            if (granted[i] == 0x80)
                set_error((mqtt_client *)obj, MQTT_ERROR_SUBSCRIBE_FAILED);
    }

    void on_message(mosquitto *, void *obj, const mosquitto_message *msg)
    {
        auto *client = (mqtt_client *)obj;
        size_t topic_size = std::strlen(msg->topic);
        size_t payload_size = msg->payloadlen > 0 ? (size_t)msg->payloadlen : 0;
        // Rebuilds the size of the PUBLISH packet: a two-byte topic length, the topic, a packet
        // identifier for QoS 1 and 2 only, and the payload. A 10-byte topic with 100 payload bytes
        // at QoS 1 gives 114, so 116 with the header.
        size_t needed = packet_size(2 + topic_size + (msg->qos > 0 ? 2 : 0) + payload_size);
        // This must come before the copy: the packet size exceeds the payload size, so a packet
        // that passes also fits as payload. The topic limit keeps the cast to uint16_t below from
        // cutting the length.
        if (needed > client->recv_buffer_size || topic_size > 0xFFFF)
        {
            set_error(client, MQTT_ERROR_RECV_BUFFER_TOO_SMALL);
            return;
        }
        if (payload_size > 0)
            std::memcpy(client->recv_buffer, msg->payload, payload_size);

        mqtt_response_publish response{};
        response.topic_name = msg->topic;
        response.topic_name_size = (uint16_t)topic_size;
        response.application_message = client->recv_buffer;
        response.application_message_size = payload_size;
        response.qos_level = (uint8_t)msg->qos;
        response.retain_flag = msg->retain;

        // mqtt_sync already holds this mutex on the same thread, which works because it is
        // recursive. The callback receives the address of the state pointer, so it can replace the
        // pointer as well as read it.
        std::lock_guard<std::recursive_mutex> lock(client->mutex);
        if (client->publish_response_callback)
            client->publish_response_callback(&client->publish_response_callback_state, &response);
    }

    // Gate for publish and subscribe: a handle must exist, no error may be stored, and the packet
    // must fit. send_buffer_size acts purely as a limit here, as the library does its own
    // queueing. An oversized packet leaves a sticky error, so later requests fail too.
    MQTTErrors queue_check(mqtt_client *client, size_t packet_bytes)
    {
        if (client->mosq == nullptr)
            return MQTT_ERROR_CONNECT_NOT_CALLED;
        int error = client->error.load();
        if (error < 0)
            return (MQTTErrors)error;
        if (packet_bytes > client->send_buffer_size)
        {
            set_error(client, MQTT_ERROR_SEND_BUFFER_IS_FULL);
            return MQTT_ERROR_SEND_BUFFER_IS_FULL;
        }
        return MQTT_OK;
    }
} // namespace

// Frees the library handle and its connection. The caller still owns socketfd and both buffers,
// and must release them itself.
mqtt_client::~mqtt_client()
{
    if (mosq != nullptr)
        mosquitto_destroy(mosq);
}

int open_nb_socket(const char *host, const char *port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *results = nullptr;
    int rv = getaddrinfo(host, port, &hints, &results);
    if (rv != 0)
    {
        std::fprintf(stderr, "Failed to open socket (getaddrinfo): %s\n", gai_strerror(rv));
        return -1;
    }
    int fd = -1;
    for (addrinfo *p = results; p != nullptr; p = p->ai_next)
    {
        fd = socket(p->ai_family, p->ai_socktype | SOCK_CLOEXEC, p->ai_protocol);
        if (fd == -1)
            continue;
        // The socket is still blocking here, so success means the connection is established.
        // Non-blocking mode is set only after the loop.
        if (connect(fd, p->ai_addr, p->ai_addrlen) == 0)
            break;
        close(fd);
        // Without this reset, a failure on the last address would return a closed descriptor
        // instead of -1.
        fd = -1;
    }
    freeaddrinfo(results);
    if (fd != -1)
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

// Only records its arguments, so the buffers must outlive the client's use of them. It leaves the
// callback state pointer alone and opens nothing.
MQTTErrors mqtt_init(mqtt_client *client, int sockfd, uint8_t *sendbuf, size_t sendbufsz, uint8_t *recvbuf, size_t recvbufsz,
                     mqtt_publish_callback_t publish_callback)
{
    if (client == nullptr || sendbuf == nullptr || recvbuf == nullptr)
        return MQTT_ERROR_NULLPTR;
    client->socketfd = sockfd;
    client->send_buffer = sendbuf;
    client->send_buffer_size = sendbufsz;
    client->recv_buffer = recvbuf;
    client->recv_buffer_size = recvbufsz;
    client->publish_response_callback = publish_callback;
    client->error = MQTT_ERROR_CONNECT_NOT_CALLED;
    return MQTT_OK;
}

MQTTErrors mqtt_connect(mqtt_client *client, const char *client_id, const char *will_topic, const void *will_message,
                        size_t will_message_size, const char *user_name, const char *password, uint8_t connect_flags,
                        uint16_t keep_alive)
{
    if (client == nullptr)
        return MQTT_ERROR_NULLPTR;
    ensure_library_init();

    // Stores directly instead of through set_error, which would keep the negative value left by
    // mqtt_init and hide the real cause.
    auto fail = [client](MQTTErrors e) {
        client->error = e;
        return e;
    };

    size_t id_size = client_id ? std::strlen(client_id) : 0;
    // A CONNECT packet has a 10-byte variable header, then each string with a two-byte length. An
    // 8-byte id alone gives 20, so 22 with the fixed header; a 4-byte user name raises that to 28.
    size_t remaining = 10 + 2 + id_size;
    if (will_topic)
        remaining += 2 + std::strlen(will_topic) + 2 + will_message_size;
    if (user_name)
        remaining += 2 + std::strlen(user_name);
    if (password)
        remaining += 2 + std::strlen(password);
    if (packet_size(remaining) > client->send_buffer_size)
        return fail(MQTT_ERROR_SEND_BUFFER_IS_FULL);

    // The broker is reached at the address the given socket is connected to.
    sockaddr_storage peer{};
    socklen_t peer_len = sizeof(peer);
    char host[NI_MAXHOST], service[NI_MAXSERV];
    // Numeric output spares a second name lookup and gives atoi plain digits for the port.
    if (client->socketfd < 0 || getpeername(client->socketfd, (sockaddr *)&peer, &peer_len) != 0 ||
        getnameinfo((sockaddr *)&peer, peer_len, host, sizeof(host), service, sizeof(service), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return fail(MQTT_ERROR_SOCKET_ERROR);

    bool clean = (connect_flags & MQTT_CONNECT_CLEAN_SESSION) != 0;
    // MQTT 3.1.1 allows an empty client id only with a clean session, so a missing id forces one.
    // The last argument is what the callbacks receive as obj.
    client->mosq = mosquitto_new(client_id != nullptr && id_size > 0 ? client_id : nullptr, clean || id_size == 0, client);
    if (client->mosq == nullptr)
        return fail(MQTT_ERROR_OUT_OF_MEMORY);
    // Every call into the library is made under the record's lock (see mqtt_sync), so it
    // runs as in a single-threaded program: the library's own thread hand-over is not used.
    mosquitto_int_option(client->mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_connect_callback_set(client->mosq, on_connect);
    mosquitto_subscribe_callback_set(client->mosq, on_subscribe);
    mosquitto_message_callback_set(client->mosq, on_message);
    // Credentials and the will travel inside the CONNECT packet, so both must be set before
    // mosquitto_connect. The will is sent at QoS 0 and not retained.
    if (user_name && mosquitto_username_pw_set(client->mosq, user_name, password) != MOSQ_ERR_SUCCESS)
        return fail(MQTT_ERROR_MALFORMED_REQUEST);
    if (will_topic && mosquitto_will_set(client->mosq, will_topic, (int)will_message_size, will_message, 0, false) != MOSQ_ERR_SUCCESS)
        return fail(MQTT_ERROR_MALFORMED_REQUEST);

    int rc = mosquitto_connect(client->mosq, host, std::atoi(service), keep_alive);
    if (rc != MOSQ_ERR_SUCCESS)
        return fail(error_from_mosquitto(rc));

    // The caller's descriptor becomes a second handle on the live connection, so closing
    // it later leaves the client's own connection to the library.
    int live = mosquitto_socket(client->mosq);
    // dup2 closes the connection the caller opened but keeps its descriptor number, so copies of
    // that number stay usable.
    if (live >= 0)
        dup2(live, client->socketfd);
    // A direct store is needed to leave the negative initial state; from here on set_error can
    // record failures.
    client->error = MQTT_OK;
    return MQTT_OK;
}

MQTTErrors mqtt_publish(mqtt_client *client, const char *topic_name, const void *application_message,
                        size_t application_message_size, uint8_t publish_flags)
{
    if (client == nullptr || topic_name == nullptr || (application_message == nullptr && application_message_size > 0))
        return MQTT_ERROR_NULLPTR;
    // The QoS sits in bits 1 and 2: 0x02 gives 1, 0x04 gives 2, and both bits together give 3,
    // which is refused below.
    int qos = (publish_flags & MQTT_PUBLISH_QOS_MASK) >> 1;
    if (qos > 2)
    {
        set_error(client, MQTT_ERROR_PUBLISH_FORBIDDEN_QOS);
        return MQTT_ERROR_PUBLISH_FORBIDDEN_QOS;
    }
    MQTTErrors check = queue_check(client, packet_size(2 + std::strlen(topic_name) + (qos > 0 ? 2 : 0) + application_message_size));
    if (check != MQTT_OK)
        return check;
    // The library takes the payload length as an int, so a larger size must be stopped before the
    // cast.
    if (application_message_size > (size_t)INT32_MAX)
    {
        set_error(client, MQTT_ERROR_MALFORMED_REQUEST);
        return MQTT_ERROR_MALFORMED_REQUEST;
    }
    std::lock_guard<std::recursive_mutex> lock(client->mutex);
    int rc = mosquitto_publish(client->mosq, nullptr, topic_name, (int)application_message_size, application_message, qos,
                               (publish_flags & MQTT_PUBLISH_RETAIN) != 0);
    if (rc != MOSQ_ERR_SUCCESS)
    {
        set_error(client, error_from_mosquitto(rc));
        // Returns the stored error, which may be an earlier one than the failure just seen.
        return (MQTTErrors)client->error.load();
    }
    return MQTT_OK;
}

MQTTErrors mqtt_subscribe(mqtt_client *client, const char *topic_name, int max_qos_level)
{
    if (client == nullptr || topic_name == nullptr)
        return MQTT_ERROR_NULLPTR;
    // Counts the packet identifier, the topic length, the topic and one QoS byte: a 5-byte topic
    // gives 10, so 12 in all.
    MQTTErrors check = queue_check(client, packet_size(2 + 2 + std::strlen(topic_name) + 1));
    if (check != MQTT_OK)
        return check;
    std::lock_guard<std::recursive_mutex> lock(client->mutex);
    int rc = mosquitto_subscribe(client->mosq, nullptr, topic_name, max_qos_level);
    if (rc != MOSQ_ERR_SUCCESS)
    {
        set_error(client, error_from_mosquitto(rc));
        return (MQTTErrors)client->error.load();
    }
    return MQTT_OK;
}

MQTTErrors mqtt_sync(mqtt_client *client)
{
    if (client == nullptr)
        return MQTT_ERROR_NULLPTR;
    int error = client->error.load();
    if (client->mosq == nullptr || error < 0)
    {
        // Nothing will move again: do not spin.
        poll(nullptr, 0, sync_wait_ms);
        return client->mosq == nullptr ? MQTT_ERROR_CONNECT_NOT_CALLED : (MQTTErrors)error;
    }
    // Wait for traffic without the lock, so publishers are not held up, then let the
    // library read, write and keep the session alive under it.
    pollfd p{mosquitto_socket(client->mosq), POLLIN, 0};
    {
        std::lock_guard<std::recursive_mutex> lock(client->mutex);
        // Write readiness is requested only when data is pending; an idle socket is nearly always
        // writable and would end each wait at once.
        if (mosquitto_want_write(client->mosq))
            p.events |= POLLOUT;
    }
    poll(&p, 1, sync_wait_ms);

    std::lock_guard<std::recursive_mutex> lock(client->mutex);
    int rc = MOSQ_ERR_SUCCESS;
    // Errors and hang-ups also go to the read, where the library detects the lost connection.
    // After a timeout revents is 0 and the read is skipped.
    if (p.revents & (POLLIN | POLLERR | POLLHUP))
        rc = mosquitto_loop_read(client->mosq, 1);
    // Asked again because the read, or a publisher during the wait, may have queued output since
    // the first check.
    if (rc == MOSQ_ERR_SUCCESS && mosquitto_want_write(client->mosq))
        rc = mosquitto_loop_write(client->mosq, 1);
    // Runs even without traffic, since the library handles keep-alive pings here. Calls to
    // mqtt_sync must therefore come regularly.
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(client->mosq);
    if (rc != MOSQ_ERR_SUCCESS)
        set_error(client, error_from_mosquitto(rc));
    // rc alone is not enough: a callback may have stored an error during a read that itself
    // succeeded.
    return (MQTTErrors)client->error.load();
}

// Leaves the handle in place for the destructor and does not record a failure in client->error.
MQTTErrors mqtt_disconnect(mqtt_client *client)
{
    if (client == nullptr)
        return MQTT_ERROR_NULLPTR;
    if (client->mosq == nullptr)
        return MQTT_ERROR_CONNECT_NOT_CALLED;
    std::lock_guard<std::recursive_mutex> lock(client->mutex);
    int rc = mosquitto_disconnect(client->mosq);
    return rc == MOSQ_ERR_SUCCESS ? MQTT_OK : error_from_mosquitto(rc);
}

// Returns string literals, which the caller must not free. Values without a case read as unknown.
const char *mqtt_error_str(MQTTErrors error)
{
    switch (error)
    {
    case MQTT_OK:
        return "MQTT_OK";
    case MQTT_ERROR_NULLPTR:
        return "MQTT_ERROR_NULLPTR";
    case MQTT_ERROR_CONNECT_NOT_CALLED:
        return "MQTT_ERROR_CONNECT_NOT_CALLED";
    case MQTT_ERROR_SEND_BUFFER_IS_FULL:
        return "MQTT_ERROR_SEND_BUFFER_IS_FULL";
    case MQTT_ERROR_RECV_BUFFER_TOO_SMALL:
        return "MQTT_ERROR_RECV_BUFFER_TOO_SMALL";
    case MQTT_ERROR_SOCKET_ERROR:
        return "MQTT_ERROR_SOCKET_ERROR";
    case MQTT_ERROR_CONNECTION_REFUSED:
        return "MQTT_ERROR_CONNECTION_REFUSED";
    case MQTT_ERROR_CONNECTION_CLOSED:
        return "MQTT_ERROR_CONNECTION_CLOSED";
    case MQTT_ERROR_MALFORMED_REQUEST:
        return "MQTT_ERROR_MALFORMED_REQUEST";
    case MQTT_ERROR_PUBLISH_FORBIDDEN_QOS:
        return "MQTT_ERROR_PUBLISH_FORBIDDEN_QOS";
    case MQTT_ERROR_SUBSCRIBE_FAILED:
        return "MQTT_ERROR_SUBSCRIBE_FAILED";
    case MQTT_ERROR_OUT_OF_MEMORY:
        return "MQTT_ERROR_OUT_OF_MEMORY";
    default:
        return "MQTT_ERROR_UNKNOWN";
    }
}
