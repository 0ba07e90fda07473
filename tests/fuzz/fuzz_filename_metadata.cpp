// libFuzzer target: recording file names. Every pattern family must read any name without
// faults, and a frequency it reports must come from digits in the name.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/dsp/io/wav.h"
#include "core/logger.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string name((const char *)data, size);
    for (bool audio : {false, true})
    {
        wav::FilenameMetadata md = wav::tryParseFilenameMetadata(name, audio);
        if ((md.frequency != 0 || md.samplerate != 0) && name.find_first_of("0123456789") == std::string::npos)
            __builtin_trap();
        if (audio && (md.samplerate != 0 || !md.baseband_format.empty()))
            __builtin_trap();
    }
    return 0;
}
