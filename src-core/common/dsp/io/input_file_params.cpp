#include "common/dsp/io/input_file_params.h"
#include "common/dsp/io/input_file.h"
#include "common/dsp/io/wav.h"
#include "common/dsp/io/ziq.h"
#include "core/logger.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>

namespace
{
    // "cs16" for "x.cs16" or "x.s16"; empty for an extension that is not a raw format.
    std::string formatOfExtension(const std::string &file)
    {
        std::string extension = std::filesystem::path(file).extension().string();
        for (const char *format : {"cf32", "cs32", "cs16", "cs8", "cu8"})
            if (extension == std::string(".") + format || extension == std::string(".") + (format + 1))
                return format;
        return "";
    }

    // Whether `file` is read through a WAV or RF64 header, by the rule of the baseband reader
    // (wav::startsHeader), and which: "WAV", "RF64", or nullptr for bare samples.
    const char *headerKind(const std::string &file)
    {
        char head[12] = {};
        std::ifstream in(file, std::ios::binary);
        in.read(head, sizeof(head));
        const size_t have = (size_t)std::max<std::streamsize>(in.gcount(), 0);
        if (!wav::startsHeader(head, have, false))
            return nullptr;
        return std::memcmp(head, "RF64", 4) == 0 ? "RF64" : "WAV";
    }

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
    if (const char *kind = headerKind(file))
    {
        logger->debug(std::strcmp(kind, "WAV") == 0 ? "File is wav!" : "File is RF64!");
        // The chunks are walked: other programs put more than the canonical 44 bytes first.
        wav::Layout layout = wav::readLayout(file);
        // Not said here: the reader refuses the header naming the file, in the same words for
        // a file and a pipe (which cannot be looked at first), and a missing rate or format
        // is explained by why_input_tells_nothing().
        if (!layout.valid)
            return info;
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

bool has_start_timestamp(const nlohmann::json &params)
{
    if (!params.is_object() || !params.contains("start_timestamp"))
        return false;
    // Anything else but a number is left to the reader of the parameter to refuse.
    const nlohmann::json &value = params["start_timestamp"];
    return !(value.is_number() && value.get<double>() < 0);
}

void try_get_params_from_input_file(nlohmann::json &params, std::string file)
{
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
        return;
    if (!params.is_null() && !params.is_object())
        return;

    // Only a regular file can be looked at and read again: bytes taken from a pipe are gone
    // for the reader, and a named pipe opened twice waits for a second writer.
    HeaderInfo header;
    if (std::filesystem::is_regular_file(status))
        header = try_parse_header(file);
    if (header.valid)
    {
        if (!params.contains("samplerate"))
            params["samplerate"] = header.samplerate;
        if (!params.contains("baseband_format"))
            params["baseband_format"] = header.type;
    }

    wav::FilenameMetadata md = wav::tryParseFilenameMetadata(file, false);
    if (!has_start_timestamp(params) && md.timestamp != 0)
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

    // A raw recording names its format in its extension.
    if (!params.contains("baseband_format"))
    {
        std::string format = formatOfExtension(file);
        if (!format.empty())
            params["baseband_format"] = format;
    }
}

std::string why_input_tells_nothing(const std::string &file)
{
    std::error_code ec;
    auto status = std::filesystem::status(file, ec);
    if (file.empty())
        return "No input file was given";
    if (ec || !std::filesystem::exists(status))
        return file + " does not exist";
    if (std::filesystem::is_directory(status))
        return file + " is a directory, not a recording";
    if (!std::filesystem::is_regular_file(status))
        return file + " is a pipe or a device, whose header cannot be looked at";
    {
        // A start that cannot be read tells nothing either: it is no start without a header.
        dsp::InputFile start;
        char head[12];
        if (start.open(file))
            start.read(head, sizeof(head));
        if (const std::string failed = start.read_failure(file); !failed.empty())
            return failed;
    }

    HeaderInfo header = try_parse_header(file);
    if (header.valid)
        return file + " has a header saying " + std::to_string(header.samplerate) + " samples per second, " + header.type +
               ", which only the pipeline command reads";
    if (const char *kind = headerKind(file))
    {
        wav::Layout layout = wav::readLayout(file);
        if (!layout.valid)
            return file + " has an unusable " + kind + " header: " + layout.error;
        return file + " holds " + kind + " samples of " + std::to_string(layout.bits_per_sample) + " bits (format " + std::to_string(layout.audio_format) + ") in " +
               std::to_string(layout.channels) + " channels; I/Q baseband is 2 channels of 8, 16 or 32-bit integers or 32-bit floats";
    }
    if (ziq::isValidZIQ(file))
    {
        std::ifstream in(file, std::ios::binary);
        ziq::ziq_reader reader(in);
        if (!reader.is_valid())
            return file + " has an unusable ZIQ header: " + reader.error();
        return file + " has a ZIQ header without a sample rate";
    }
    return file + " has no WAV, RF64 or ZIQ header and its name does not say";
}
