/*
 * Turns a product's raw counts into calibrated values and renders a channel as an image in a
 * chosen unit. The calibrator comes from a plugin answering an event, or is a plain pass-through
 * when the product has no calibration section. For each pixel the count goes through the
 * calibrator, then through a UnitConverter, and is finally scaled from the requested range to the
 * output's depth. The range is stored with the image so that values can be worked out from its
 * pixels again.
 */
#include "products/image/image_calibrator.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "image/meta.h"
#include "products/image/calibration_converter.h"
#include "products/image/radiometry.h"

#include <atomic>

namespace corvane
{
    namespace products
    {
        namespace
        {
            // Stands in when a product has no calibration section: the value is the raw count
            // itself, and the null configuration is never read by compute.
            class DummyCalibrator : public ImageCalibrator
            {
            public:
                using ImageCalibrator::ImageCalibrator;
                double compute(int, int, int, uint32_t raw) override { return (double)raw; }
            };
        } // namespace

        std::shared_ptr<ImageCalibrator> get_calibrator_from_product(ImageProduct *product)
        {
            if (product->contents.is_object() && product->contents.contains("calibration"))
            {
                // Handlers receive a reference into the product's own contents, not a copy. A
                // missing or non-text "calibrator" raises the JSON library's type error before any
                // handler is asked.
                nlohmann::json &section = product->contents["calibration"];
                std::string id = section["calibrator"].get<std::string>();
                std::vector<std::shared_ptr<ImageCalibrator>> calibrators;
                eventBus->fire_event<RequestImageCalibratorEvent>({id, calibrators, product, section});
                // The first calibrator offered wins; the order is that in which the handlers added
                // them.
                if (!calibrators.empty())
                    return calibrators[0];
                throw TESSARY_ERROR("No calibrator found for " + id + "!");
            }
            logger->log(slog::LOG_WARN, "No calibration info. Using Dummy (" + printable_for_log(product->instrument_name) + ")!");
            return std::make_shared<DummyCalibrator>(product, nullptr);
        }

        double calibrate_pixel(ImageCalibrator &calibrator, const ImageProduct::ImageHolder &holder, int x, int y)
        {
            const image::Image &img = holder.image;
            // The signs are checked before the casts, because a negative number turned into size_t
            // becomes a huge one.
            if (x < 0 || y < 0 || (size_t)x >= img.width() || (size_t)y >= img.height())
                return calibration::CALIBRATION_INVALID_VALUE;
            // Pixels are stored row by row: in an image 100 wide, (5, 2) is index 205.
            uint32_t raw = rescale_raw_count((uint32_t)img.get((size_t)y * img.width() + x), img.depth(), holder.bit_depth);
            // Set before compute so that a calibrator reading current_raw sees this pixel's count.
            // This makes the calibrator carry state from call to call, so threads must not share
            // one.
            calibrator.current_raw = raw;
            return calibrator.compute(holder.abs_index, x, y, raw);
        }

        image::Image generate_calibrated_product_channel(ImageProduct *product, std::string channel_name, double min, double max, std::string unit,
                                                         float *progress)
        {
            ImageProduct::ImageHolder &holder = product->get_channel_image(channel_name);
            product->require_channel(holder);
            std::shared_ptr<ImageCalibrator> calibrator = get_calibrator_from_product(product);
            // A handler may have put a null pointer in the list, which get_calibrator_from_product
            // hands on unchecked.
            if (!calibrator)
                throw TESSARY_ERROR("Calibrator could not be setup!");

            const size_t width = holder.image.width(), height = holder.image.height();
            image::Image out(holder.image.depth(), width, height, 1);
            calibration::UnitConverter converter(product, channel_name);
            converter.set_conversion(holder.calibration_type, unit);

            const double offset = min, scale = max - min;
            const double top = out.maxval();
            for (size_t y = 0; y < height; y++)
            {
                for (size_t x = 0; x < width; x++)
                {
                    double v = calibrate_pixel(*calibrator, holder, (int)x, (int)y);
                    v = converter.convert((double)x, (double)y, v);
                    // An empty range gives 0 instead of a division by zero. With 200..300 and an
                    // 8-bit top of 255, a value of 250 gives 0.5 and pixel 127. With such a range
                    // the invalid marker falls far below 0 and ends up black, like any value under
                    // the minimum.
                    double n = scale != 0 ? (v - offset) / scale : 0;
                    out.set(y * width + x, (int)(top * image::Image::clampf(n)));
                }
                // The atomic store lets another thread poll the progress during the run, provided
                // it reads atomically too. Counting y + 1 makes the last row give exactly 1.
                if (progress != nullptr)
                    std::atomic_ref<float>(*progress).store((float)(y + 1) / (float)height, std::memory_order_relaxed);
            }

            if (product->contents.is_object() && product->contents.contains("projection_cfg"))
                image::set_metadata_proj_cfg(out, product->get_proj_cfg(holder.abs_index));
            // A reader gets the value back as offset + scale * pixel / top: in the example above,
            // 200 + 100 * 127 / 255 is about 249.8, the difference being the rounding down to a
            // whole pixel value.
            image::set_metadata_calib_cfg(out, {{"unit", unit}, {"offset", offset}, {"scale", scale}});
            return out;
        }
    } // namespace products
} // namespace corvane
