/*
 * Receives packets from the network and feeds them to a live pipeline. The constructor settles the
 * mode and checks the parameters, then process() runs one of two receive loops: an NNG subscriber
 * that dials out, or a bound UDP socket. Both pass their data to output(), which writes to the
 * output ring. Both also poll input_open between receives that time out, which is how a stop from
 * the surrounding pipeline ends them.
 */
#include "pipeline/modules/network/network_client.h"

#include "common/dsp/ring_buffer.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/listen_address.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/modules/network/network_common.h"

#include <nng/nng.h>
#include <nng/protocol/pubsub0/sub.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace corvane
{
    namespace pipeline
    {
        namespace network
        {
            // Reads and checks the settings up front, so a bad one fails before a socket is
            // opened. The mode comes first because it decides whether server_address is required;
            // an unknown mode throws here, which leaves process() just two cases to handle.
            NetworkClientModule::NetworkClientModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : ProcessingModule(input_file, output_file_hint, parameters)
            {
                // The constructor argument hides the member of the same name, so this-> is needed
                // to reach the member.
                nlohmann::json &p = this->parameters;
                client_mode = modeParameter(p, "client_mode", {"default", "udp_listen"});
                pkt_size = packetSize(p);
                if (client_mode == "default")
                    server_address = requireParameter(p, "server_address").get<std::string>();
                requireParameter(p, "server_port");
                // The bounds are those of a 32-bit int, not of a port. In udp_listen mode the port
                // goes through net::checkedPort() before the bind.
                server_port = (int)params::integer(p, "server_port", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                // Both addresses are optional and matter only to udp_listen. Without the keys, the
                // defaults of the fields stand: the default listen host, and no sender filter.
                if (p.contains("listen_address"))
                    listen_address = p["listen_address"].get<std::string>();
                if (p.contains("peer_address"))
                    peer_address = p["peer_address"].get<std::string>();
                // One spare byte shows a datagram or message longer than a packet.
                buffer.resize((size_t)pkt_size + 1);
            }

            // These are values to offer, not fallbacks: the constructor still throws when pkt_size
            // or server_port is missing, and in the default mode when server_address is.
            nlohmann::json NetworkClientModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["client_mode"] = "default";
                p["server_address"] = "127.0.0.1";
                p["server_port"] = 8888;
                p["pkt_size"] = 1024;
                p["listen_address"] = net::DEFAULT_LISTEN_HOST;
                p["peer_address"] = "";
                return p;
            }

            std::shared_ptr<ProcessingModule> NetworkClientModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<NetworkClientModule>(input_file, output_file_hint, parameters);
            }

            // Without an output ring the data is dropped silently.
            void NetworkClientModule::output(const uint8_t *data, int size)
            {
                if (output_ring)
                    output_ring->write(data, size);
            }

            void NetworkClientModule::process()
            {
                // It receives until the pipeline around it stops it: a run on a file, which
                // nothing stops, would end at once with nothing received.
                if (input_type == MODULE_DATA_FILE)
                    throw TESSARY_ERROR("The network client (client_mode " + client_mode +
                                        ") needs a live pipeline, which it feeds until that pipeline stops "
                                        "(tessary legacy live --client); it cannot run on a file");
                if (client_mode == "default")
                {
                    std::string url = net::tcpUrl(server_address, server_port);
                    logger->info("%s", ("Opening TCP socket on " + url).c_str());
                    nng_socket socket;
                    nng_dialer dialer;
                    // A raw subscriber socket does no topic filtering, so no subscription has to
                    // be set before messages arrive.
                    checkNng(nng_sub0_open_raw(&socket), "Could not open the subscriber socket");
                    try
                    {
                        // Without this limit a receive on a quiet link would block, and a cleared
                        // input_open would go unseen.
                        checkNng(nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, RECEIVE_TIMEOUT_MS), "Could not set the receive time-out");
                        checkNng(nng_dialer_create(&dialer, socket, url.c_str()), "Could not dial " + url);
                        // Non-blocking start: the server may come up later; NNG keeps dialing.
                        checkNng(nng_dialer_start(dialer, NNG_FLAG_NONBLOCK), "Could not dial " + url);
                    }
                    catch (...)
                    {
                        // Closing the socket also closes a dialer made on it, so one call is
                        // enough whichever step failed.
                        nng_close(socket);
                        throw;
                    }
                    while (input_open)
                    {
                        nng_msg *msg = nullptr;
                        // On success the message belongs to this code and has to be freed. After a
                        // time-out or an error there is no message, so the continue paths free
                        // nothing.
                        int result = nng_recvmsg(socket, &msg, 0);
                        if (result == NNG_ETIMEDOUT)
                            continue;
                        // A failed receive is logged but does not end the run; only input_open
                        // does.
                        if (result != 0)
                        {
                            logger->warn("Network client receive failed : %s", nng_strerror(result));
                            continue;
                        }
                        // A message is one packet: anything longer or shorter is not ours to
                        // split or pad.
                        size_t size = nng_msg_len(msg);
                        // pkt_size must therefore match the sender's: with 1024 here, a message of
                        // 452 bytes is dropped and logged.
                        if (size == (size_t)pkt_size)
                            output((const uint8_t *)nng_msg_body(msg), pkt_size);
                        else
                            logger->warn("Dropped a message of %zu bytes (expected %d)", size, pkt_size);
                        // Freed only after output() has written the body to the ring, and on the
                        // dropped path too.
                        nng_msg_free(msg);
                    }
                    nng_dialer_close(dialer);
                    nng_close(socket);
                }
                else if (client_mode == "udp_listen")
                {
                    int sock = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
                    if (sock < 0)
                        throw std::runtime_error("Couldn't open UDP socket!");
                    int yes = 1;
                    // Lets a restarted client bind the port again without waiting for an earlier
                    // socket's address to be released.
                    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
                    // The field counts microseconds: 200 ms gives 200000. It must stay below
                    // 1000000, so a limit of a second or more would have to use the seconds field.
                    timeval timeout{0, RECEIVE_TIMEOUT_MS * 1000};
                    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
                    net::warnUnlessLoopback(listen_address, "UDP listening on " + listen_address + ":" + std::to_string(server_port),
                                            "feeds the pipeline");
                    sockaddr_in local, peer;
                    // The order matters: ipv4Address() fills local before bind() reads it, and an
                    // address that does not parse skips the bind.
                    bool bad = !ipv4Address(listen_address, net::checkedPort(server_port), local) || ::bind(sock, (sockaddr *)&local, sizeof(local)) < 0;
                    // With a peer given, the socket takes datagrams from that sender only.
                    if (!bad && !peer_address.empty())
                        bad = !ipv4Address(peer_address, 0, peer);
                    if (bad)
                    {
                        ::close(sock);
                        throw std::runtime_error("Couldn't connect to UDP socket!");
                    }
                    try
                    {
                        while (input_open)
                        {
                            sockaddr_in from;
                            // recvfrom() overwrites the length with the size of the address it
                            // stored, so it is set afresh on each turn.
                            socklen_t from_length = sizeof(from);
                            // MSG_TRUNC gives the datagram's real length, so a cut one is seen.
                            ssize_t got = ::recvfrom(sock, buffer.data(), pkt_size, MSG_TRUNC, (sockaddr *)&from, &from_length);
                            if (got < 0)
                            {
                                // A time-out or an interrupting signal is no failure; going round
                                // again tests input_open.
                                if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                                    continue;
                                throw std::runtime_error("Error receiving from UDP socket!");
                            }
                            // Both addresses are in network byte order, so they compare without
                            // conversion. The source port is ignored, so the peer may send from
                            // any port; other senders are skipped without a log line.
                            if (!peer_address.empty() && from.sin_addr.s_addr != peer.sin_addr.s_addr)
                                continue;
                            // With pkt_size 1024, a datagram of 1500 bytes returns 1500 but stores
                            // only 1024. got must be lowered, or output() would be given bytes
                            // that were not received.
                            if (got > pkt_size)
                            {
                                logger->warn("Datagram of %zd bytes cut to %d", got, pkt_size);
                                got = pkt_size;
                            }
                            // UDP allows empty datagrams; they add nothing to a byte stream.
                            if (got > 0)
                                output(buffer.data(), (int)got);
                        }
                    }
                    catch (...)
                    {
                        ::shutdown(sock, SHUT_RDWR);
                        ::close(sock);
                        throw;
                    }
                    ::shutdown(sock, SHUT_RDWR);
                    ::close(sock);
                }
            }

            // Shows the configured address and port, not a connection state. In udp_listen mode
            // the constructor does not read server_address, so the field shown there keeps its
            // initial value.
            void NetworkClientModule::drawUI(bool window)
            {
                ImGui::Begin("Network Client", nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
                ImGui::Text("Server Address  : ");
                ImGui::SameLine();
                ImGui::TextColored(module_ui::green(), "%s", server_address.c_str());
                ImGui::Text("Server Port    : ");
                ImGui::SameLine();
                ImGui::TextColored(module_ui::green(), "%d", server_port);
                ImGui::End();
            }
        } // namespace network
    } // namespace pipeline
} // namespace corvane
