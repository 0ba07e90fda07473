// Down-converter, demodulator and modulator nodes.

#include "dsp/catalogue/families.h"
#include "dsp/catalogue/node_sizes.h"

#include "dsp/ddc/ddc.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/hier/audio_demod.h"
#include "dsp/hier/gfsk_mod.h"
#include "dsp/hier/psk_demod.h"

namespace corvane::ndsp::flowgraph
{
    // Registers the down-converters, demodulators and the modulator, each with a count function
    // that works out its memory from the settings before they are applied.
    void registerModemNodes(Flowgraph &fg)
    {
        registerNodeSized<DDC_Block>(fg, "DDC/DDC", ddcMemory);
        // The three PSK chains share one template, instantiated per chain, so each must offer the
        // "rrc_" and "rec_" settings it counts from.
        registerNodeSized<PSKDemodHierBlock>(fg, "Modem/PSK Demod", pskChainMemory);
        registerNodeSized<PSKDemodFastHierBlock>(fg, "Modem/PSK Demod Fast", pskChainMemory);
        registerNodeSized<PSKDemodSuperFastHierBlock>(fg, "Modem/PSK Demod SuperFast", pskChainMemory);
        registerNodeSized<AudioDemodHierBlock>(fg, "Modem/Audio Demod", audioDemodMemory);
        registerNodeSized<GFSKModHierBlock>(fg, "Mod/GFSK Mod", gfskModMemory);
        registerNodeSized<FFTDDCBlock>(fg, "DDC/FFT DDC", fftDdcMemory);
    }
} // namespace corvane::ndsp::flowgraph
