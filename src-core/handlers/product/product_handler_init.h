#pragma once

// From a product to its handler, and whether an instrument has presets rendered
// automatically.

#include "handlers/product/product_handler.h"

#include <memory>
#include <string>

namespace corvane
{
    namespace handlers
    {
        // Fired for a product type without a built-in handler; a plugin that knows the type
        // stores its handler in `handler`.
        struct RequestProductHandlerEvent
        {
            std::shared_ptr<products::Product> &product;
            std::shared_ptr<ProductHandler> &handler;
            bool dataset_mode;
        };

        // The image product handler for "image", the punctiform one for "punctiform", else a
        // plugin's. Throws corvane_exception_t when the product is null or nobody handles its
        // type.
        std::shared_ptr<ProductHandler> getProductHandlerForProduct(std::shared_ptr<products::Product> product, bool dataset_mode);

        // Whether the instrument's configuration (with its common presets) holds a preset
        // whose "autogen" is true. Never throws.
        bool has_autogen_preset_for(std::string instrument_name);
    } // namespace handlers
} // namespace corvane
