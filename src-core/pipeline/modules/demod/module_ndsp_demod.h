#pragma once

#include "common/dsp/complex.h"
#include "pipeline/module.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace corvane::ndsp
{
    class Block;
    template <typename T>
    class Old2NewBlock;
    namespace flowgraph
    {
        class Flowgraph;
        class NodeInternal;
    } // namespace flowgraph
} // namespace corvane::ndsp

namespace corvane
{
    namespace pipeline
    {
        namespace demod
        {
            // Runs the flowgraph PSK demodulator on a live sample stream and shows its
            // symbols: QPSK at 6 MS/s and 2.33 Msym/s, whatever the parameters say. It writes
            // nothing and runs until stop().
            //
            // The two flowgraph blocks are made from the node catalogue by their node type
            // ids, as a flowgraph file would make them; the display's node body draws the
            // constellation.
            class NdspDemodModule : public ProcessingModule
            {
            protected:
                std::shared_ptr<ndsp::Old2NewBlock<complex_t>> old2new;
                std::shared_ptr<ndsp::Block> demodulator;
                std::shared_ptr<ndsp::Block> constellation_display;

            private:
                // Set by stop(): starting the bridge clears its own flag, so a stop that comes
                // before process() has started the blocks must not be lost.
                std::atomic<bool> stopping{false};
                std::unique_ptr<ndsp::flowgraph::Flowgraph> node_types;
                std::shared_ptr<ndsp::flowgraph::NodeInternal> display_node;

            public:
                // Node type ids of the demodulator chain and of the constellation display.
                static constexpr const char *DEMODULATOR_TYPE = "psk_demod_cc";
                static constexpr const char *DISPLAY_TYPE = "const_disp_c";

                NdspDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
                ~NdspDemodModule();

                // Only a live sample stream: a file would leave the bridge without a stream.
                std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_SAMPLE_STREAM}; }
                std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
                // Builds, configures and connects the blocks; throws when there is no input
                // stream or a node type is not available.
                void init() override;
                void stop() override;
                // Runs the blocks until stop(), however early the input ends.
                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "ndsp_demod"; }
                // Each parameter with its usual value, for the module command's flags.
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
            };
        } // namespace demod
    } // namespace pipeline
} // namespace corvane
