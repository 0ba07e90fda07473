#pragma once

namespace dsp
{
    // Kinds of constellation a demodulator produces; the values are stored in settings
    // and passed between modules, so they must not be renumbered.
    enum constellation_type_t
    {
        BPSK = 0,
        QPSK = 1,
        OQPSK = 2,
        PSK8 = 3,
        APSK16 = 4,
        APSK32 = 5,
    };
} // namespace dsp
