/*
 * Sends a file or a live byte stream out over the network in packets of pkt_size bytes. process()
 * opens the input if it is a file, sets up either an NNG publisher or a UDP sender, and gives
 * packet_loop() a small function that sends one packet. packet_loop() does the reading for both
 * modes, and the packet buffer is the only path between reader and sender. Errors of the input
 * file are looked at after the loop, once what could be read has been sent.
 */
#include "pipeline/modules/network/network_server.h"

#include "common/dsp/ring_buffer.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/listen_address.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/modules/network/network_common.h"
#include "pipeline/modules/network/udp_client.h"
#include "utils/files.h"

#include <cerrno>
#include <cstring>

#include <nng/nng.h>
#include <nng/protocol/pubsub0/pub.h>


namespace corvane
{
    namespace pipeline
    {
        namespace network
        {
            // Checks the settings before anything is opened. Unlike the client, it requires
            // server_address in both modes: as the address to listen on in the default mode, and
            // as the destination for udp_send.
            NetworkServerModule::NetworkServerModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : ProcessingModule(input_file, output_file_hint, parameters)
            {
                nlohmann::json &p = this->parameters;
                server_mode = modeParameter(p, "server_mode", {"default", "udp_send"});
                pkt_size = packetSize(p);
                server_address = requireParameter(p, "server_address").get<std::string>();
                requireParameter(p, "server_port");
                server_port = (int)params::integer(p, "server_port", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                // Sized once here; each read in packet_loop() asks for at most pkt_size bytes, so
                // it cannot overrun the buffer.
                packet.resize(pkt_size);
            }

            // The mode, address, port and packet size offered here match those the network client
            // offers, so the two ends fit together.
            nlohmann::json NetworkServerModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["server_mode"] = "default";
                p["server_address"] = "127.0.0.1";
                p["server_port"] = 8888;
                p["pkt_size"] = 1024;
                return p;
            }

            std::shared_ptr<ProcessingModule> NetworkServerModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<NetworkServerModule>(input_file, output_file_hint, parameters);
            }

            // Reads into packet and calls send with the number of bytes that are valid there. send
            // must be done with packet when it returns, since the next read overwrites it.
            template <typename Send>
            void NetworkServerModule::packet_loop(Send send)
            {
                if (input_type == MODULE_DATA_FILE)
                {
                    // Testing the stream itself as well as eof() ends the loop on a failed read,
                    // which process() then reports.
                    while (input_filestream && !input_filestream.eof())
                    {
                        input_filestream.read((char *)packet.data(), pkt_size);
                        int got = (int)input_filestream.gcount();
                        // The last packet may be short and is not padded: 2500 bytes at a pkt_size
                        // of 1024 go out as 1024, 1024 and 452. A read that brings nothing sends
                        // nothing.
                        if (got > 0)
                            send(got);
                        // At the end the position is taken from filesize instead of tellg(), so
                        // the bar finishes full.
                        progress = input_filestream.eof() ? filesize.load() : (uint64_t)input_filestream.tellg();
                    }
                    return;
                }
                while (input_open)
                {
                    int got = 0;
                    int result = input_ring->read(packet.data(), pkt_size, &got);
                    // Sending comes before the test of result, so bytes delivered along with the
                    // end of the stream still go out.
                    if (got > 0)
                        send(got);
                    if (result < 0)
                        break; // the writer ended and everything queued was sent
                }
            }

            void NetworkServerModule::process()
            {
                const bool file_input = input_type == MODULE_DATA_FILE;
                // Cleared first, so a stream input, or a file whose size is reported as negative,
                // leaves 0, which drawProgress() handles.
                filesize = 0;
                if (file_input)
                {
                    // A named pipe is waited on, saying so, until its writer writes.
                    if (!input_filestream.open(input_file))
                        throw TESSARY_ERROR("Could not open input file " + input_file + ": " + std::strerror(errno));
                    filesize = (uint64_t)std::max<int64_t>(0, input_filestream.size());
                }
                logger->info("%s", ("Using input frames " + input_file).c_str());

                if (server_mode == "default")
                {
                    std::string url = net::tcpUrl(server_address, server_port);
                    logger->info("%s", ("Opening TCP socket on " + url).c_str());
                    net::warnUnlessLoopback(server_address, "The network server on " + url, "receives the frames");
                    nng_socket socket;
                    nng_listener listener;
                    // The raw publisher adds no header of its own handling here: the message body
                    // is just the packet's bytes.
                    checkNng(nng_pub0_open_raw(&socket), "Could not open the publisher socket");
                    try
                    {
                        checkNng(nng_listener_create(&listener, socket, url.c_str()), "Could not listen on " + url);
                        // Synchronous start, so a port in use is an error here, not silence.
                        checkNng(nng_listener_start(listener, 0), "Could not listen on " + url);
                    }
                    catch (...)
                    {
                        // Closing the socket also closes a listener made on it, so this covers a
                        // failure of either step.
                        nng_close(socket);
                        throw;
                    }
                    nng_msg *msg = nullptr;
                    packet_loop([&](int size) {
                        // A publisher never waits: without a subscriber, or with one that lags
                        // behind, the message is lost as on any broadcast link.
                        if (nng_msg_alloc(&msg, 0) == 0)
                        {
                            // The bytes are copied into the message, which leaves packet free for
                            // the next read.
                            nng_msg_append(msg, packet.data(), size);
                            // A successful send hands the message over to NNG. Only a refused one
                            // still belongs to this code and must be freed.
                            if (nng_sendmsg(socket, msg, NNG_FLAG_NONBLOCK) != 0)
                                nng_msg_free(msg);
                        }
                    });
                    nng_listener_close(listener);
                    nng_close(socket);
                }
                else if (server_mode == "udp_send")
                {
                    ::net::UDPClient udp(server_address.c_str(), server_port);
                    // Each packet goes out through one send() call, with no subscriber or listener
                    // involved.
                    packet_loop([&](int size) { udp.send(packet.data(), size); });
                }

                if (file_input)
                {
                    // The frames sent before a failed read are gone out; the run still fails.
                    const std::string unread = input_filestream.read_failure(input_file);
                    // A shrunken input only earns a warning, and only when there is no read
                    // failure, since that one is thrown below and says more.
                    if (const std::string shrunk = input_filestream.shrinking(input_file); !shrunk.empty() && unread.empty())
                        logger->warn("The input %s: its last frames were not sent", shrunk.c_str());
                    // Closed before the throw, so the failing path does not leave the input open.
                    input_filestream.close();
                    if (!unread.empty())
                        throw TESSARY_ERROR(unread);
                }
            }

            // For a stream input drawProgress() draws nothing, which leaves just the address and
            // port.
            void NetworkServerModule::drawUI(bool window)
            {
                ImGui::Begin("Network Server", nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
                ImGui::Text("Address  : ");
                ImGui::SameLine();
                ImGui::TextColored(module_ui::green(), "%s", server_address.c_str());
                ImGui::Text("Port    : ");
                ImGui::SameLine();
                ImGui::TextColored(module_ui::green(), "%d", server_port);
                module_ui::drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace network
    } // namespace pipeline
} // namespace corvane
