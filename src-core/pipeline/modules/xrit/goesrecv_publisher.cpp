/*
 * Reads CADUs one at a time from the input and publishes the frame inside each over an NNG pub
 * socket. The constructor takes the address and port from the parameters, and process() opens the
 * socket, listens, then loops until should_run() says stop. Delivery is best effort: a frame that
 * cannot be sent at once is dropped, so a slow subscriber does not hold up reading. drawUI() shows
 * the address, the port and the progress through the input.
 */
#include "pipeline/modules/xrit/goesrecv_publisher.h"

#include "core/logger.h"
#include "core/net/listen_address.h"
#include "pipeline/module_parameters.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/modules/network/network_common.h"

#include <nng/nng.h>
#include <nng/protocol/pubsub0/pub.h>

namespace corvane
{
    namespace pipeline
    {
        namespace xrit
        {
            GOESRecvPublisherModule::GOESRecvPublisherModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : base::FileStreamToFileStreamModule(input_file, output_file_hint, parameters)
            {
                address = this->parameters["address"].get<std::string>();
                // A JSON true counts as 1 and false as 0. The limits are those of a 32-bit
                // integer, so the cast loses nothing.
                nanomsg_port = (int)params::integer(this->parameters, "nanomsg_port", INT32_MIN, INT32_MAX, params::Booleans::AsZeroOrOne);
                // Frames leave through the socket; process() writes no output file.
                has_output = false;
            }

            nlohmann::json GOESRecvPublisherModule::getParams()
            {
                nlohmann::json p = nlohmann::json::object();
                p["address"] = "127.0.0.1";
                p["nanomsg_port"] = 5004;
                return p;
            }

            std::shared_ptr<ProcessingModule> GOESRecvPublisherModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<GOESRecvPublisherModule>(input_file, output_file_hint, parameters);
            }

            void GOESRecvPublisherModule::process()
            {
                std::string url = net::tcpUrl(address, nanomsg_port);
                logger->info("%s", ("Opening TCP socket on " + url).c_str());
                net::warnUnlessLoopback(address, "The xRIT publisher on " + url, "receives the frames");
                nng_socket socket;
                nng_listener listener;
                network::checkNng(nng_pub0_open_raw(&socket), "Could not open the publisher socket");
                int result = nng_listener_create(&listener, socket, url.c_str());
                // Starts only a listener that was created; one result then covers both steps.
                if (result == 0)
                    result = nng_listener_start(listener, 0);
                if (result != 0)
                {
                    // Closed before the error is reported, so the socket is released even if
                    // checkNng() leaves by an exception.
                    nng_close(socket);
                    network::checkNng(result, "Could not listen on " + url);
                }

                while (should_run())
                {
                    // A CADU cut short by the end of the input is no frame: nothing is sent.
                    int64_t got = read_data(cadu.data(), CADU_BYTES);
                    if (got < CADU_BYTES)
                        continue;
                    // NNG owns the message once a send succeeds; after a failed send it is still
                    // ours and has to be freed.
                    nng_msg *msg = nullptr;
                    if (nng_msg_alloc(&msg, 0) != 0)
                        continue;
                    // The append copies the bytes, so the buffer can take the next CADU at once.
                    // Bytes 896 to 1023, the last 128, stay behind.
                    nng_msg_append(msg, cadu.data() + FRAME_OFFSET, FRAME_BYTES);
                    // Subscribers that lag lose frames, as on the broadcast itself.
                    if (nng_sendmsg(socket, msg, NNG_FLAG_NONBLOCK) != 0)
                        nng_msg_free(msg);
                }

                // The listener goes first, because closing the socket closes its listeners too.
                nng_listener_close(listener);
                nng_close(socket);
                cleanup();
            }

            void GOESRecvPublisherModule::drawUI(bool window)
            {
                ImGui::Begin("xRIT GOESRECV Publisher", nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
                ImGui::Text("Address  : ");
                ImGui::SameLine();
                ImGui::TextColored(module_ui::green(), "%s", address.c_str());
                ImGui::Text("Port    : ");
                ImGui::SameLine();
                ImGui::TextColored(module_ui::green(), "%d", nanomsg_port);
                module_ui::drawProgress(input_is_stream, progress, filesize);
                ImGui::End();
            }
        } // namespace xrit
    } // namespace pipeline
} // namespace corvane
