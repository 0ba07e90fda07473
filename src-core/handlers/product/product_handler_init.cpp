/*
 * Picks the handler class from the product's type text, and asks plugins through an event when the
 * text is neither of the built-in ones. A built-in type must also match the object's real class
 * before its handler is constructed. The preset test needs no product or handler: it loads the
 * instrument's configuration by name, merges the common presets into it and looks for one flagged
 * for automatic rendering.
 */
#include "handlers/product/product_handler_init.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/resources.h"
#include "handlers/product/image_product_handler.h"
#include "handlers/product/punctiform_product_handler.h"
#include "utils/json.h"

namespace corvane
{
    namespace handlers
    {
        std::shared_ptr<ProductHandler> getProductHandlerForProduct(std::shared_ptr<products::Product> product, bool dataset_mode)
        {
            if (!product)
                throw TESSARY_ERROR("Products are null!");
            // The handlers read the typed data: a product only read as its common part (or of a
            // type nobody registered) has none to show.
            if (product->type == "image")
            {
                if (!std::dynamic_pointer_cast<products::ImageProduct>(product))
                    throw TESSARY_ERROR("Product of type image (instrument " + product->instrument_name + ") was not loaded as an image product!");
                return std::make_shared<ImageProductHandler>(product, dataset_mode);
            }
            if (product->type == "punctiform")
            {
                // PunctiformProductHandler turns the pointer into a PunctiformProduct by an
                // unchecked cast, so an object of another class must be stopped here.
                if (!std::dynamic_pointer_cast<products::PunctiformProduct>(product))
                    throw TESSARY_ERROR("Product of type punctiform (instrument " + product->instrument_name + ") was not loaded as a punctiform product!");
                return std::make_shared<PunctiformProductHandler>(product, dataset_mode);
            }
            std::shared_ptr<ProductHandler> handler;
            // The event holds references to these locals, so a handler stored by a subscriber
            // lands in this variable, which stays null when nobody answers.
            eventBus->fire_event<RequestProductHandlerEvent>({product, handler, dataset_mode});
            if (handler)
                return handler;
            throw TESSARY_ERROR("Couldn't get a handler for product type " + product->type + " and instrument " + product->instrument_name + "!");
        }

        bool has_autogen_preset_for(std::string instrument_name)
        {
            const std::string cfg_file = instrumentConfigFile(instrument_name);
            if (cfg_file.empty())
                return false;
            nlohmann::ordered_json cfg;
            try
            {
                cfg = loadJsonFile(cfg_file);
                mergeCommonPresets(cfg, instrument_name, false);
            }
            catch (std::exception &e)
            {
                logger->error("Instrument configuration invalid! %s", e.what());
                return false;
            }
            // This walk is outside the try block, and get<bool> throws on a non-boolean: the type
            // tests before it make an "autogen" of 1 or "true" count as unset.
            if (cfg.is_object() && cfg.contains("presets") && cfg["presets"].is_array())
                for (auto &preset : cfg["presets"])
                    if (preset.is_object() && preset.contains("autogen") && preset["autogen"].is_boolean() && preset["autogen"].get<bool>())
                        return true;
            return false;
        }
    } // namespace handlers
} // namespace corvane
