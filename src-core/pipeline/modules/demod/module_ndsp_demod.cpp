/*
 * Bridges a live stream of the older kind into flowgraph blocks and keeps them running until told
 * to stop. init() builds and links the blocks, process() starts them and then only waits, and
 * stop() is meant to be called from another thread while process() waits. The two meet through a
 * pair of flags, one in the module and one in the bridge, and the order in which these are set
 * matters.
 */
#include "pipeline/modules/demod/module_ndsp_demod.h"

#include "common/dsp/stream.h"
#include "core/exception.h"
#include "dsp/catalogue/node_catalogue.h"
#include "dsp/legacy/old2new.h"
#include "pipeline/modules/module_ui.h"

#include <imgui.h>

#include <chrono>
#include <thread>

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            NdspDemodModule::NdspDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : ProcessingModule(input_file, output_file_hint, parameters)
            {
            }

            NdspDemodModule::~NdspDemodModule()
            {
                // The node bodies point at the flowgraph that made them: they go first.
                display_node.reset();
                // The blocks go from the end of the chain to its source, so none is released
                // before the one that reads from it.
                constellation_display.reset();
                demodulator.reset();
                old2new.reset();
            }

            void NdspDemodModule::init()
            {
                // stop() uses input_stream without a test of its own; it relies on old2new being
                // set only after this check.
                if (!input_stream)
                    throw TESSARY_ERROR("ndsp_demod needs a live sample stream as its input");

                node_types = std::make_unique<ndsp::flowgraph::Flowgraph>();
                ndsp::flowgraph::registerNodesInFlowgraph(*node_types);
                // Looks the type up before calling its factory, so an unknown id gives an error
                // that names it. The factory receives a plain pointer to node_types, which
                // therefore has to outlive the nodes.
                auto make = [this](const char *type) {
                    auto entry = node_types->node_internal_registry.find(type);
                    if (entry == node_types->node_internal_registry.end())
                        throw TESSARY_ERROR(std::string("ndsp_demod cannot run: the flowgraph node type ") + type + " is not available");
                    return entry->second.factory(node_types.get());
                };

                old2new = std::make_shared<ndsp::Old2NewBlock<complex_t>>();
                // Only the block is kept from this node. The display's node is kept whole, because
                // drawUI() renders it.
                demodulator = make(DEMODULATOR_TYPE)->blk;
                display_node = make(DISPLAY_TYPE);
                constellation_display = display_node->blk;

                old2new->legacy_stream = input_stream;
                old2new->stop_requested = false;

                demodulator->set_cfg("constellation", "qpsk");
                // With the symbol rate below, this makes about 2.58 samples per symbol.
                demodulator->set_cfg("samplerate", 6000000.0);
                demodulator->set_cfg("symbolrate", 2330000.0);

                demodulator->link(old2new.get(), 0, 0, 4);
                constellation_display->link(demodulator.get(), 0, 0, 4);
            }

            void NdspDemodModule::process()
            {
                if (!old2new)
                    throw TESSARY_ERROR("ndsp_demod was not initialised");
                old2new->start();
                demodulator->start();
                constellation_display->start();
                // A stop() that came before the start had its bridge flag cleared by it; stopping
                // still holds the request, so the flag is set again and the loop below is never
                // entered.
                if (stopping)
                    old2new->stop_requested = true;

                while (!old2new->stop_requested && !stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                old2new->stop_requested = true;

                old2new->stop(false, false);
                demodulator->stop(false, false);
                constellation_display->stop(false, false);
            }

            void NdspDemodModule::stop()
            {
                if (!old2new)
                    return;
                // Set before the bridge's flag: if a start in process() then clears that flag,
                // stopping is already visible to the test that follows.
                stopping = true;
                old2new->stop_requested = true;
                // A read waiting for samples that will not come returns now, so the bridge
                // sees the flag and ends the chain.
                input_stream->stopReader();
                old2new->stop(true, false);
                demodulator->stop(true, false);
                constellation_display->stop(true, false);
            }

            void NdspDemodModule::drawUI(bool window)
            {
                ImGui::Begin("NDSP Demod", nullptr, window ? 0 : module_ui::EMBEDDED_WINDOW_FLAGS);
                if (display_node)
                    display_node->render();
                // ImGui requires End() for each Begin(), even when the window is collapsed or
                // nothing was drawn.
                ImGui::End();
            }

            nlohmann::json NdspDemodModule::getParams()
            {
                return nlohmann::json::object(); // it reads no parameter
            }

            std::shared_ptr<ProcessingModule> NdspDemodModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<NdspDemodModule>(input_file, output_file_hint, parameters);
            }
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
