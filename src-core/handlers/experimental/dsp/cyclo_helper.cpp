/*
 * Builds a fixed chain of blocks once and lets the panel tune, start and stop it. The constructor
 * creates and links the blocks, then makes the plots and editors, then calls applyParams, which
 * needs both blocks and editors. Rate and modulation edits in drawMenu reach the blocks through
 * applyParams; spectra come back through a callback that fills a buffer shared with a plot under
 * the plot's mutex. is_started is set only after a start without block errors, and decides which
 * button is shown, whether the input can be edited and whether the destructor stops the chain.
 */
#include "handlers/experimental/dsp/cyclo_helper.h"

#include "dsp/agc/agc.h"
#include "dsp/clock_recovery/clock_recovery.h"
#include "dsp/device/options_displayer.h"
#include "dsp/displays/const_disp.h"
#include "dsp/fft/fft_pan.h"
#include "dsp/filter/designs.h"
#include "dsp/io/iq_source.h"
#include "dsp/path/splitter.h"
#include "dsp/pll/costas.h"
#include "widgets/style.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>

namespace corvane::handlers
{
    namespace
    {
        constexpr int SPECTRUM_SIZE = 8192;

        // A plot over `copy`, refreshed from the block's spectrum under the plot's lock.
        std::shared_ptr<widgets::FFTPlot> spectrumPlot(ndsp::FFTPanBlock &fft, volk::vector<float> &copy)
        {
            fft.set_fft_settings(SPECTRUM_SIZE, 6000000, 30);
            copy.assign(SPECTRUM_SIZE, -200.0f);
            auto plot = std::make_shared<widgets::FFTPlot>(copy.data(), SPECTRUM_SIZE, -200, 0, 20);
            // The callback keeps raw pointers to the plot and to the vector's storage, so the
            // vector must not be reallocated, and both must outlive the block's run.
            widgets::FFTPlot *p = plot.get();
            float *dst = copy.data();
            fft.on_fft = [p, dst](float *values, int n) {
                std::lock_guard<std::mutex> lock(p->mtx);
                // Clamped to the buffer: 16384 values would copy only the first 8192, while 4096
                // would leave the rest of the buffer as it was and set the plotted size to 4096.
                std::memcpy(dst, values, sizeof(float) * std::min(n, SPECTRUM_SIZE));
                p->spectrum_size = std::min(n, SPECTRUM_SIZE);
                p->spectrum_version++;
            };
            return plot;
        }
    } // namespace

    CycloHelperHandler::CycloHelperHandler()
    {
        iq_source = std::make_shared<ndsp::IQSourceBlock>();
        input_splitter = std::make_shared<ndsp::SplitterBlock<complex_t>>();
        input_fft = std::make_shared<ndsp::FFTPanBlock>();
        agc = std::make_shared<ndsp::AGCBlock<complex_t>>();
        rrc = std::make_shared<ndsp::RRC_Block<ndsp::FIRBlock<complex_t, float>>>();
        filtered_splitter = std::make_shared<ndsp::SplitterBlock<complex_t>>();
        filtered_fft = std::make_shared<ndsp::FFTPanBlock>();
        costas = std::make_shared<ndsp::CostasBlock>();
        mm_recovery = std::make_shared<ndsp::MMClockRecoveryBlock<complex_t>>();
        constellation = std::make_shared<ndsp::ConstellationDisplayBlock>();

        // Set before linking, because the links below use two outputs of each splitter: output 0
        // feeds a spectrum, output 1 carries on down the demodulator.
        input_splitter->set_cfg("noutputs", 2);
        filtered_splitter->set_cfg("noutputs", 2);

        input_splitter->link(iq_source.get(), 0, 0, 4);
        input_fft->link(input_splitter.get(), 0, 0, 4);
        agc->link(input_splitter.get(), 1, 0, 4);
        rrc->link(agc.get(), 0, 0, 4);
        filtered_splitter->link(rrc.get(), 0, 0, 4);
        filtered_fft->link(filtered_splitter.get(), 0, 0, 4);
        costas->link(filtered_splitter.get(), 1, 0, 4);
        mm_recovery->link(costas.get(), 0, 0, 4);
        constellation->link(mm_recovery.get(), 0, 0, 4);

        iq_source->set_cfg("file", "/home/user/Pictures/MetOpB.wav");
        iq_source->set_cfg("type", "cs16");

        input_fft_plot = spectrumPlot(*input_fft, input_spectrum);
        filtered_fft_plot = spectrumPlot(*filtered_fft, filtered_spectrum);

        agc_options = std::make_unique<ndsp::OptDisplayerWarper>(agc);
        rrc_options = std::make_unique<ndsp::OptDisplayerWarper>(rrc);
        input_options = std::make_unique<ndsp::OptDisplayerWarper>(iq_source);
        // Comes last because applyParams updates agc_options and rrc_options, which are null until
        // made above.
        applyParams();
    }

    CycloHelperHandler::~CycloHelperHandler()
    {
        if (is_started)
            stop();
    }

    void CycloHelperHandler::applyParams()
    {
        const uint64_t samplerate = samplerate_input.get();
        const uint64_t symbolrate = symbolrate_input.get();
        // The loop order equals the number of phases: 2 for BPSK, 4 for QPSK. Another modulation
        // value would leave the order as it was.
        if (modulation == 0)
            costas->set_cfg("order", 2);
        else if (modulation == 1)
            costas->set_cfg("order", 4);
        rrc->set_cfg("samplerate", samplerate);
        rrc->set_cfg("symbolrate", symbolrate);
        // Samples per symbol: the default rates give 6000000 / 2000000 = 3. The casts keep the
        // fraction, so 5000000 / 2000000 gives 2.5 where integer division would give 2.
        mm_recovery->set_cfg("omega", (double)samplerate / (double)symbolrate);
        agc_options->update();
        rrc_options->update();
    }

    void CycloHelperHandler::start()
    {
        ndsp::Block *const chain[] = {iq_source.get(), input_splitter.get(), input_fft.get(), agc.get(), rrc.get(), filtered_splitter.get(),
                                      filtered_fft.get(), costas.get(), mm_recovery.get(), constellation.get()};
        // Every block is started before an error is looked for, so the stop below meets a chain
        // that was started as a whole.
        for (ndsp::Block *block : chain)
            block->start();
        // A block that cannot run (the recording missing or unreadable) said why as it
        // started and ended its outputs at once, so the whole chain ends: it is taken down
        // again and the panel stays stopped, its input editable, rather than show Stop over
        // a chain that never ran.
        for (ndsp::Block *block : chain)
            if (!block->block_error.empty())
            {
                stop();
                return;
            }
        // Set only here, so after a failed start the flag is still false and the destructor does
        // not stop the chain a second time.
        is_started = true;
        agc_options->update();
        rrc_options->update();
    }

    void CycloHelperHandler::stop()
    {
        is_started = false;
        // The player ends its stream, so every block downstream finishes and joins.
        iq_source->stop(true, false);
        // Same order as in start, from the source down. Only the source is stopped with true as
        // first argument; the others rely on the end of the stream reaching them.
        input_splitter->stop(false, false);
        input_fft->stop(false, false);
        agc->stop(false, false);
        rrc->stop(false, false);
        filtered_splitter->stop(false, false);
        filtered_fft->stop(false, false);
        costas->stop(false, false);
        mm_recovery->stop(false, false);
        constellation->stop(false, false);
        agc_options->update();
        rrc_options->update();
    }

    void CycloHelperHandler::drawMenu()
    {
        if (!ImGui::CollapsingHeader("Demodulator", ImGuiTreeNodeFlags_DefaultOpen))
            return;

        bool changed = samplerate_input.draw();
        // The |= operator still calls draw when the first field has changed; a short-circuiting ||
        // would leave this field out for that frame.
        changed |= symbolrate_input.draw();
        if (ImGui::RadioButton("BPSK", modulation == 0))
        {
            modulation = 0;
            changed = true;
        }
        ImGui::SameLine();
        if (ImGui::RadioButton("QPSK", modulation == 1))
        {
            modulation = 1;
            changed = true;
        }
        // Not tied to is_started: a change is pushed into the blocks while the chain runs as well.
        if (changed)
            applyParams();

        if (is_started)
        {
            if (ImGui::Button("Stop"))
                stop();
        }
        else if (ImGui::Button("Start"))
            start();

        // The input is read at each start: it can change only while stopped.
        ImGui::Separator();
        // Start and stop have already run within this frame, so the flag tested here reflects a
        // click made just above.
        if (is_started)
            style::beginDisabled();
        input_options->draw();
        if (is_started)
            style::endDisabled();
        ImGui::Separator();
        agc_options->draw();
        ImGui::Separator();
        rrc_options->draw();
    }

    void CycloHelperHandler::drawContents(ImVec2)
    {
        // Both plots have a fixed size of 400 by 400; the size passed in is ignored.
        input_fft_plot->draw(ImVec2(400, 400));
        ImGui::SameLine();
        filtered_fft_plot->draw(ImVec2(400, 400));
        constellation->widget.draw();
    }
} // namespace corvane::handlers
