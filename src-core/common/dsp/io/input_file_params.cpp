#include "common/dsp/io/input_file_params.h"
#include "common/dsp/io/wav.h"
#include "common/dsp/io/ziq.h"
#include "core/logger.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <cstdlib>
#include <regex>

namespace
{
    // The baseband format of a WAV sample layout; empty when we cannot play it.
    std::string formatOf(const wav::Layout &layout)
    {
        if (layout.channels != 2)
            return "";
        if (layout.audio_format == 1 && layout.bits_per_sample == 8)
            return "cu8";
        if (layout.audio_format == 1 && layout.bits_per_sample == 16)
            return "cs16";
        if (layout.audio_format == 1 && layout.bits_per_sample == 32)
            return "cs32";
        if (layout.audio_format == 3 && layout.bits_per_sample == 32)
            return "cf32";
        return "";
    }
} // namespace

HeaderInfo try_parse_header(std::string file)
{
    HeaderInfo info;
    wav::WavHeader start = wav::parseHeaderFromFileWav(file);
    const bool is_wav = wav::isValidWav(start), is_rf64 = wav::isValidRF64(start);
    if (is_wav || is_rf64)
    {
        const char *kind = is_wav ? "WAV" : "RF64";
        logger->debug(is_wav ? "File is wav!" : "File is RF64!");
        // The chunks are walked: other programs put more than the canonical 44 bytes first.
        wav::Layout layout = wav::readLayout(file);
        if (!layout.valid)
        {
            logger->warn("Unusable %s header: %s", kind, layout.error.c_str());
            return info;
        }
        info.type = formatOf(layout);
        if (info.type.empty())
        {
            logger->warn("Unsupported %s format! Bits per sample: %hu, Format: %hu, Channels: %hu", kind, layout.bits_per_sample,
                         layout.audio_format, layout.channels);
            return info;
        }
        info.valid = true;
        info.samplerate = layout.samplerate;
        return info;
    }
    if (ziq::isValidZIQ(file))
    {
        logger->debug("File is ZIQ!");
        info.type = "ziq";
        info.valid = true;
        info.samplerate = ziq::getCfgFromFile(file).samplerate;
    }
    return info;
}

void try_get_params_from_input_file(nlohmann::json &params, std::string file)
{
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return;
    if (!params.is_null() && !params.is_object())
        return;

    HeaderInfo header = try_parse_header(file);
    if (header.valid)
    {
        if (!params.contains("samplerate"))
            params["samplerate"] = header.samplerate;
        if (!params.contains("baseband_format"))
            params["baseband_format"] = header.type;
    }

    wav::FilenameMetadata md = wav::tryParseFilenameMetadata(file, false);
    if (!params.contains("start_timestamp") && md.timestamp != 0)
        params["start_timestamp"] = md.timestamp;
    if (!params.contains("samplerate") && md.samplerate != 0)
        params["samplerate"] = md.samplerate;
    if (!params.contains("frequency") && md.frequency != 0)
        params["frequency"] = md.frequency;
    if (!params.contains("baseband_format") && !md.baseband_format.empty())
        params["baseband_format"] = md.baseband_format;

    if (!params.contains("samplerate"))
    {
        // A rate written into the name by hand: "_2.4M", "-500k". The number may not follow
        // a letter, digit or dot, nor be followed by more letters ("2.4MSPS", "10Mbit").
        static const std::regex RATE("(?:^|[^0-9A-Za-z.])([0-9]+(?:\\.[0-9]+)?)([kKmMgG])(?![A-Za-z])", std::regex::ECMAScript);
        std::string stem = std::filesystem::path(file).stem().string();
        std::smatch m;
        // No real file name is longer than NAME_MAX; the regex engine recurses per character.
        if (stem.size() <= 255 && std::regex_search(stem, m, RATE))
        {
            double number = std::strtod(m[1].str().c_str(), nullptr); // inf past DBL_MAX, refused below
            char letter = (char)std::tolower((unsigned char)m[2].str()[0]);
            double rate = number * (letter == 'k' ? 1e3 : letter == 'm' ? 1e6 : 1e9);
            if (rate >= 1000 && rate <= 2000000000)
                params["samplerate"] = (uint64_t)rate;
        }
    }
}
