#pragma once

// The power spectrum in dB of a complex tone, made by numpy: a Hann-windowed FFT of `size`
// samples of exp(2πi·bin·n/size) plus a little noise, shifted so 0 Hz is in the middle. The
// tone lies at index size/2 + bin.

#include "support/processes.h"
#include "support/temp_dir.h"

#include <fstream>
#include <string>
#include <vector>

namespace test_ui
{
    inline std::vector<float> numpyToneSpectrum(int size, int bin)
    {
        test_support::TempDir dir;
        const std::string out = dir.file("spectrum.f32");
        const std::string script = "import numpy as np\n"
                                   "n = np.arange(" + std::to_string(size) + ")\n"
                                   "rng = np.random.default_rng(1)\n"
                                   "x = np.exp(2j * np.pi * " + std::to_string(bin) + " * n / n.size) + 1e-3 * (rng.standard_normal(n.size) + 1j * rng.standard_normal(n.size))\n"
                                   "s = np.fft.fftshift(np.fft.fft(x * np.hanning(n.size)))\n"
                                   "db = 20 * np.log10(np.abs(s) / n.size + 1e-12)\n"
                                   "db.astype(np.float32).tofile('" + out + "')\n";
        std::ofstream(dir.file("tone.py")) << script;
        test_support::runCommand("/usr/bin/python3 " + test_support::shellQuote(dir.file("tone.py")));
        std::vector<float> db(size);
        std::ifstream in(out, std::ios::binary);
        in.read((char *)db.data(), size * sizeof(float));
        if (!in)
            db.clear();
        return db;
    }
} // namespace test_ui
