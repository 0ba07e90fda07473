/*
 * Decides pixel by pixel whether the image's projection can be inverted there, and blanks the
 * pixels where it cannot. All projection setup happens before the image is touched, so a failed
 * setup returns with the samples unconverted.
 */
#include "image/processing/background.h"

#include "core/exception.h"
#include "core/logger.h"
#include "image/meta.h"
#include "projection/projection.h"

#include <nlohmann/json.hpp>

namespace corvane
{
    namespace image
    {
        void remove_background(Image &img, float *progress)
        {
            nlohmann::json cfg = get_metadata_proj_cfg(img);
            // The size entries are set to the image's real size, so that the pixel coordinates
            // passed to the inverse below refer to this raster.
            cfg["width"] = img.width();
            cfg["height"] = img.height();

            projection::Projection proj;
            try
            {
                proj.from_json(cfg);
                if (!proj.init(false, true))
                    throw TESSARY_ERROR("Error setting up proj!");
            }
            catch (const std::exception &e)
            {
                logger->warn("Cannot remove background - Failed to setup projection : %s", e.what());
                return;
            }

            // Converting first gives the image an alpha channel, so zeroing every channel below
            // yields transparent black, not opaque black.
            img.to_rgba();
            const size_t w = img.width(), h = img.height();
            geodetic::geodetic_coords_t position;
            for (size_t y = 0; y < h; y++)
            {
                for (size_t x = 0; x < w; x++)
                    if (proj.inverse((double)x, (double)y, position, nullptr, true))
                        for (int c = 0; c < img.channels(); c++)
                            img.set(c, x, y, 0);
                if (progress != nullptr)
                    *progress = (float)y / (float)h;
            }
        }
    } // namespace image
} // namespace corvane
