#pragma once

// The image filters an image handler's filter chain can apply, by stable id (the text its
// configuration stores).

#include "image/image.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane
{
    namespace handlers
    {
        class ImageFilterConfigurator; // the parameter editor of a filter

        struct ImageFilter
        {
            std::string name; // menu name, translated
            std::function<void(image::Image &, nlohmann::json, float *)> apply;
            std::function<std::shared_ptr<ImageFilterConfigurator>()> configMenuGetter = []() { return std::shared_ptr<ImageFilterConfigurator>(); };
            bool has_config = false;
        };

        // A new registry, keyed by filter id. The filters arrive with the image viewer's
        // filter menu; until then the registry is empty and chains that name filters report
        // them as unknown on each run.
        std::map<std::string, ImageFilter> getImageFilters();
    } // namespace handlers
} // namespace corvane
