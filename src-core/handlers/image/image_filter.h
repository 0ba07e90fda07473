#pragma once

// The image filters an image handler's filter chain can apply, by stable id (the text its
// configuration stores), and the parameter editors of the five filters that take parameters.
//
// Parameters are JSON. Two kinds of access are used, as the stored forms have always been
// read: strict (`at`: the parameters must be an object holding the key) and inserting
// (`[]` on a copy: null reads as an empty object, a missing key as null). Numbers convert
// with the JSON library's typed conversions, so a float or int also takes a boolean while a
// double, an enumeration or a boolean take only their own kind. Every parameter is read
// before the image is touched, so a bad parameter leaves the image as it was.

#include "image/image.h"
#include "image/processing/denoise.h"
#include "image/processing/tone.h"

#include <nlohmann/json_fwd.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane
{
    namespace handlers
    {
        // Holds one set of a filter's parameters, draws widgets that edit them in the current
        // window, and converts them to and from the filter's JSON parameters. Used on the
        // user-interface thread only.
        class ImageFilterConfigurator
        {
        public:
            // The registry key of the chain entry the editor adds (set by its opener).
            std::string filter_id;

            virtual ~ImageFilterConfigurator() = default;
            virtual void draw() = 0;
            virtual nlohmann::json get() = 0;
            // Throws the JSON library's errors; what is replaced before a failure is each
            // editor's own (see below).
            virtual void set(nlohmann::json params) = 0;
        };

        // {"per_channel": bool}
        class EqualizeConfigurator : public ImageFilterConfigurator
        {
        public:
            bool per_channel = false;
            void draw() override;
            nlohmann::json get() override;
            void set(nlohmann::json params) override; // inserting access
        };

        // {"brightness": float, "contrast": float}, each stored as soon as it is read.
        class BrightnessContrastConfigurator : public ImageFilterConfigurator
        {
        public:
            float brightness = 0, contrast = 0;
            void draw() override;
            nlohmann::json get() override;
            void set(nlohmann::json params) override;
        };

        // {"hue": [7], "saturation": [7], "lightness": [7], "overlap": x}, replaced whole.
        class HueSaturationConfigurator : public ImageFilterConfigurator
        {
        public:
            image::HueSaturation settings;
            void draw() override;
            nlohmann::json get() override;
            void set(nlohmann::json params) override;
        };

        // {"filter_type": 0|1, "radius", "black_level", "white_level"}, replaced whole.
        class AdaptiveDespeckleConfigurator : public ImageFilterConfigurator
        {
        public:
            image::AdaptiveDespeckleConfig config{0, 3, 0, 255};
            void draw() override;
            nlohmann::json get() override;
            void set(nlohmann::json params) override;
        };

        // {"mode": 0 smooth | 1 sharpen | 2 edge, "radius": int}; mode is stored as soon as
        // it is read, "radius" is read by inserting access.
        class SimpleMeanFilterConfigurator : public ImageFilterConfigurator
        {
        public:
            image::simple_mean_filter_mode_t mode = image::MEAN_FILTER_SHARPEN;
            int radius = 3;
            void draw() override;
            nlohmann::json get() override;
            void set(nlohmann::json params) override;
        };

        struct ImageFilter
        {
            std::string name; // menu name, translated when the registry was built
            // Changes the image in place; parameters arrive as a copy. Filters that report
            // progress store fractions 0..1 through the cell (which may be null).
            std::function<void(image::Image &, nlohmann::json, float *)> apply;
            std::function<std::shared_ptr<ImageFilterConfigurator>()> configMenuGetter = []() { return std::shared_ptr<ImageFilterConfigurator>(); };
            bool has_config = false;
        };

        // A new registry of the eleven filters, keyed by id (so iterated in id order):
        // "adaptive_despeckle", "brightness_contrast", "equalize", "hue_saturation", "invert",
        // "kuwahara_filter", "median_blur", "normalize", "remove_background",
        // "simple_mean_filter", "white_balance". Ids are exact and case-sensitive.
        std::map<std::string, ImageFilter> getImageFilters();
    } // namespace handlers
} // namespace corvane
