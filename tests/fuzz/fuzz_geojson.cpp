// GeoJSON feature collections drawn as map overlays (geometry and city markers) onto a
// small equirectangular image.
#include "core/logger.h"
#include "image/image.h"
#include "image/text.h"
#include "projection/map_drawer.h"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int file = -1;
    static std::string path;
    static corvane::image::TextDrawer *text = nullptr;
    if (file < 0)
    {
        initLogger();
        logger->set_level(slog::LOG_CRIT);
        file = memfd_create("fuzz_geojson", 0);
        path = "/proc/self/fd/" + std::to_string(file);
        text = new corvane::image::TextDrawer();
        text->init_font(TESSARY_SOURCE_DIR "/resources/fonts/font.ttf");
    }
    if (ftruncate(file, 0) != 0 || pwrite(file, data, size, 0) != (ssize_t)size)
        __builtin_trap();

    corvane::image::Image image(8, 360, 180, 3);
    // Any pixel, including far outside the image: the drawers must leave those to the image.
    auto projection = [](double lat, double lon, int height, int width) -> std::pair<int, int>
    {
        if (!(lat >= -1e6 && lat <= 1e6 && lon >= -1e6 && lon <= 1e6))
            return {-1, -1};
        return {(int)((lon + 180) * width / 360), (int)((90 - lat) * height / 180)};
    };
    try
    {
        map::drawProjectedMapGeoJson({path}, image, {1, 1, 1}, projection, 100);
        map::drawProjectedCitiesGeoJson({path}, image, *text, {1, 1, 1}, projection, 12, 2, 5);
    }
    catch (const nlohmann::json::exception &)
    {
        // Documents that are not feature collections raise the JSON library's errors.
    }
    catch (const std::runtime_error &)
    {
    }
    return 0;
}
