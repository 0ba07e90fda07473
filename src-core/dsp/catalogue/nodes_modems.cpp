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
    void registerModemNodes(Flowgraph &fg)
    {
        registerNodeSized<DDC_Block>(fg, "DDC/DDC", outputsBytes<DDC_OUTPUT_BYTES>);
        registerNodeSized<PSKDemodHierBlock>(fg, "Modem/PSK Demod", pskChainBytes);
        registerNodeSized<PSKDemodFastHierBlock>(fg, "Modem/PSK Demod Fast", pskChainBytes);
        registerNodeSized<PSKDemodSuperFastHierBlock>(fg, "Modem/PSK Demod SuperFast", pskChainBytes);
        registerNodeSimple<AudioDemodHierBlock>(fg, "Modem/Audio Demod");
        registerNodeSized<GFSKModHierBlock>(fg, "Mod/GFSK Mod", gfskModBytes);
        registerNodeSized<FFTDDCBlock>(fg, "DDC/FFT DDC", outputsBytes<DDC_OUTPUT_BYTES>);
    }
} // namespace corvane::ndsp::flowgraph
