// Down-converter, demodulator and modulator nodes.

#include "dsp/catalogue/families.h"

#include "dsp/ddc/ddc.h"
#include "dsp/ddc/fft_ddc.h"
#include "dsp/hier/audio_demod.h"
#include "dsp/hier/gfsk_mod.h"
#include "dsp/hier/psk_demod.h"

namespace corvane::ndsp::flowgraph
{
    void registerModemNodes(Flowgraph &fg)
    {
        registerNodeSimple<DDC_Block>(fg, "DDC/DDC");
        registerNodeSimple<PSKDemodHierBlock>(fg, "Modem/PSK Demod");
        registerNodeSimple<PSKDemodFastHierBlock>(fg, "Modem/PSK Demod Fast");
        registerNodeSimple<PSKDemodSuperFastHierBlock>(fg, "Modem/PSK Demod SuperFast");
        registerNodeSimple<AudioDemodHierBlock>(fg, "Modem/Audio Demod");
        registerNodeSimple<GFSKModHierBlock>(fg, "Mod/GFSK Mod");
        registerNodeSimple<FFTDDCBlock>(fg, "DDC/FFT DDC");
    }
} // namespace corvane::ndsp::flowgraph
