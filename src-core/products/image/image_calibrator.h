#pragma once

// Calibration of image products: the calibrator a plugin supplies for a product's
// "calibration" section (a pass-through one when the product has none), and the rendering
// of one channel as an image of calibrated values in a chosen unit.

#include "image/image.h"
#include "products/image_product.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace products
    {
        class ImageCalibrator
        {
        public:
            ImageProduct *product;
            nlohmann::json cfg;
            uint32_t reserved = 0;
            // The raw count being calibrated, stored just before each compute call.
            uint32_t current_raw = 0;

        public:
            ImageCalibrator(ImageProduct *product, nlohmann::json cfg) : product(product), cfg(cfg) {}
            virtual ~ImageCalibrator() = default;
            // Calibrated value of `raw` at (x, y) of the channel with absolute index
            // `channel`; -9999.9 when there is none.
            virtual double compute(int channel, int x, int y, uint32_t raw) = 0;
        };

        // Asks plugins for the calibrator named `id`.
        struct RequestImageCalibratorEvent
        {
            std::string id;
            std::vector<std::shared_ptr<ImageCalibrator>> &calibrators;
            ImageProduct *product;
            nlohmann::json cfg;
        };

        // Never empty when it returns: a pass-through calibrator (with a warning) for a
        // product without "calibration"; throws "No calibrator found for <id>!" when no
        // plugin answers.
        std::shared_ptr<ImageCalibrator> get_calibrator_from_product(ImageProduct *product);

        // Raw count of `holder` at (x, y) through `calibrator`; -9999.9 outside the image.
        double calibrate_pixel(ImageCalibrator &calibrator, const ImageProduct::ImageHolder &holder, int x, int y);

        // `channel_name` calibrated, converted to `unit` and scaled from min..max to the
        // image's range, with "calib_cfg" {"unit", "offset", "scale"} and the channel's
        // projection in its metadata. `progress`, when not null, follows the rows.
        image::Image generate_calibrated_product_channel(ImageProduct *product, std::string channel_name, double min, double max, std::string unit,
                                                         float *progress);
    } // namespace products
} // namespace corvane
