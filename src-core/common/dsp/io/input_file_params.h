#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>

// What a WAV, RF64 or ZIQ header says about the samples behind it.
struct HeaderInfo
{
    bool valid = false;
    uint64_t samplerate = 0;
    std::string type; // baseband format name: "cu8", "cs16", "cs32", "cf32" or "ziq"
};

// Recognises a WAV, RF64 or ZIQ header at the start of `file`. A WAV file of 16-bit
// integers is reported as "cs16". Unsupported sample formats are logged and give nothing; a
// header that cannot be used gives nothing silently (its reader says why, naming the file).
HeaderInfo try_parse_header(std::string file);

// Whether `params` holds the time a recording started ("start_timestamp", UNIX seconds). The
// parameter's usual value, -1, stands for no time given, as does any other time before 1970.
bool has_start_timestamp(const nlohmann::json &params);

// Adds to `params` what `file` tells about itself, never replacing a key `params` already
// holds (a "start_timestamp" of -1 counts as none): "samplerate" and "baseband_format" from
// the header, then "start_timestamp", "samplerate", "frequency" and "baseband_format" from
// the recording name, then a rate written into the name ("_2.4M", "500k"), then
// "baseband_format" from a raw format's extension (".cs16", ".f32"). A missing file or a
// directory adds nothing; the header of anything but a regular file (a pipe) is not read.
void try_get_params_from_input_file(nlohmann::json &params, std::string file);

// Why `file` gives no sample rate or format, in words for the user ("x.wav has an unusable
// WAV header: ...", "/dev/stdin is a pipe or a device, ...").
std::string why_input_tells_nothing(const std::string &file);
