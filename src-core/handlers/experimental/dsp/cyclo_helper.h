#pragma once

// An explorer panel that demodulates a recorded PSK baseband on flowgraph blocks wired by hand:
// file player, splitter, spectrum of the raw input, AGC, RRC matched filter, splitter,
// spectrum of the filtered signal, Costas carrier loop, Mueller and Müller clock recovery and
// a constellation view. The user sets the sample and symbol rates and BPSK or QPSK, edits the
// input, AGC and RRC settings, and starts and stops the chain. Start and stop run on the UI
// thread (the one exception to panels doing their work elsewhere): a click waits until every
// block has started, or every thread has been joined.

#include "dsp/block.h"
#include "handlers/handler.h"
#include "widgets/fft_plot.h"
#include "widgets/notated_num.h"

#include <volk/volk_alloc.hh>

#include <memory>
#include <string>

namespace corvane::ndsp
{
    class IQSourceBlock;
    template <typename T>
    class SplitterBlock;
    class FFTPanBlock;
    template <typename T>
    class AGCBlock;
    template <typename IN, typename TAPS>
    class FIRBlock;
    template <typename B>
    class RRC_Block;
    class CostasBlock;
    template <typename T>
    class MMClockRecoveryBlock;
    class ConstellationDisplayBlock;
    class OptDisplayerWarper;
} // namespace corvane::ndsp

namespace corvane::handlers
{
    class CycloHelperHandler : public Handler
    {
    public:
        std::shared_ptr<ndsp::IQSourceBlock> iq_source;
        std::shared_ptr<ndsp::SplitterBlock<complex_t>> input_splitter;
        std::shared_ptr<ndsp::FFTPanBlock> input_fft;
        std::shared_ptr<ndsp::AGCBlock<complex_t>> agc;
        std::shared_ptr<ndsp::RRC_Block<ndsp::FIRBlock<complex_t, float>>> rrc;
        std::shared_ptr<ndsp::SplitterBlock<complex_t>> filtered_splitter;
        std::shared_ptr<ndsp::FFTPanBlock> filtered_fft;
        std::shared_ptr<ndsp::CostasBlock> costas;
        std::shared_ptr<ndsp::MMClockRecoveryBlock<complex_t>> mm_recovery;
        std::shared_ptr<ndsp::ConstellationDisplayBlock> constellation;

        widgets::NotatedNum<unsigned long> samplerate_input{"Samplerate", 6000000, "S/s"};
        widgets::NotatedNum<unsigned long> symbolrate_input{"Symbolrate", 2000000, "S/s"};
        std::unique_ptr<ndsp::OptDisplayerWarper> agc_options;
        std::unique_ptr<ndsp::OptDisplayerWarper> rrc_options;
        // The recording played: its path and format, editable while stopped.
        std::unique_ptr<ndsp::OptDisplayerWarper> input_options;
        int modulation = 0; // 0 BPSK, 1 QPSK

        std::shared_ptr<widgets::FFTPlot> input_fft_plot;
        std::shared_ptr<widgets::FFTPlot> filtered_fft_plot;
        bool is_started = false;

    public:
        CycloHelperHandler();
        // Stops a running chain first: a running block may not be destroyed.
        ~CycloHelperHandler() override;

        // Pushes the rates and the modulation into the RRC filter, the Costas loop and the
        // clock recovery, then reloads the two editors.
        void applyParams();
        // Starts the chain; a chain a block of which cannot run (the recording missing or
        // unreadable, said in the log) is taken down again and the panel stays stopped.
        void start();
        void stop();

        void drawMenu() override;
        void drawContents(ImVec2 size) override;
        std::string getName() override { return "Cyclo Helper"; }
        std::string getID() override { return "cyclo_helper_handler"; }

    private:
        // What each plot draws: a copy of its block's spectrum taken under the plot's lock on
        // the block's thread, so a plot never reads a spectrum being written.
        volk::vector<float> input_spectrum, filtered_spectrum;
    };
} // namespace corvane::handlers
