// Command-line words of the legacy commands, separated by zero bytes, turned into typed
// parameters: whatever the words, the result is null or an object, or the value of a declared
// text given no value is refused with the system's error; never a crash. A declared text
// stays a text.

#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/common_flags.h"
#include "pipeline/pipeline.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <typeindex>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool logging = [] {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        return true;
    }();
    (void)logging;
    std::vector<std::string> words;
    std::string current;
    for (size_t i = 0; i < size; i++)
    {
        if (data[i] == 0)
        {
            words.push_back(current);
            current.clear();
        }
        else
            current += (char)data[i];
    }
    words.push_back(current);
    std::vector<char *> argv;
    for (auto &w : words)
        argv.push_back(w.data());

    nlohmann::json result;
    try
    {
        result = parse_common_flags((int)argv.size(), argv.data(),
                                    {{"source_id", std::type_index(typeid(std::string))}, {"samplerate", std::type_index(typeid(double))}});
    }
    catch (corvane::corvane_exception_t &)
    {
        return 0; // a declared text given no value
    }
    if (!result.is_null() && !result.is_object())
        std::abort();
    if (result.is_object() && result.contains("source_id") && !result["source_id"].is_string())
        std::abort();
    if (result.is_object())
        for (auto &item : result.items())
            if (item.value().is_number_float() && !std::isfinite(item.value().get<double>()))
                std::abort();
    // Arguments are bytes, not always UTF-8: the values keep them, and logging must cope.
    corvane::pipeline::logParameters(result.is_object() ? result : nlohmann::json::object());
    return 0;
}
