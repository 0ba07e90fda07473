// libFuzzer target: an image panel's configuration (rotation, correction and a chain of
// filters with their JSON parameters) comes from saved settings and presets; whatever it
// holds, applying it to a small image must end in logged errors or a result, never in a
// fault or unbounded work.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>

#include "core/logger.h"
#include "handlers/image/image_handler.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
    if (j.is_discarded())
        return 0;
    corvane::handlers::ImageHandler handler;
    try
    {
        handler.setConfig(j);
    }
    catch (std::exception &)
    {
        return 0;
    }
    for (int channels : {1, 3})
    {
        corvane::image::Image img(8, 9, 7, channels);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)((i * 37) % 256));
        handler.setImage(img); // errors are logged by the run itself
    }
    return 0;
}
