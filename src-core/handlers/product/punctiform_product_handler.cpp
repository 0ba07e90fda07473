#include "handlers/product/punctiform_product_handler.h"

#include "core/config.h"
#include "core/exception.h"
#include "core/logger.h"
#include "image/io/image_io.h"
#include "products/punctiform/product_dotmap.h"

#include <filesystem>

namespace corvane
{
    namespace handlers
    {
        PunctiformProductHandler::PunctiformProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode)
            : ProductHandler(product, dataset_mode), punctiform_product((products::PunctiformProduct *)product.get())
        {
            tree_icon = "\xef\x9c\x9e"; // U+F71E
            if (!punctiform_product->data.empty())
                channel = punctiform_product->data[0].channel_name;
            tryApplyDefaultPreset();
        }

        PunctiformProductHandler::~PunctiformProductHandler()
        {
            if (processing_thread.joinable())
                processing_thread.join();
        }

        nlohmann::json PunctiformProductHandler::getConfig()
        {
            static const char *const names[] = {"graph", "dotmap", "fillmap"};
            nlohmann::json cfg;
            if (mode >= 0 && mode <= 2)
                cfg["mode"] = names[mode];
            cfg["channel"] = channel;
            cfg["range_min"] = range_min;
            cfg["range_max"] = range_max;
            return cfg;
        }

        void PunctiformProductHandler::setConfig(nlohmann::json config)
        {
            if (!config.is_object())
                return;
            if (config.contains("mode") && config["mode"].is_string())
            {
                std::string m = config["mode"].get<std::string>();
                mode = m == "graph" ? 0 : m == "dotmap" ? 1 : m == "fillmap" ? 2 : mode;
            }
            if (config.contains("channel") && config["channel"].is_string())
                channel = config["channel"].get<std::string>();
            if (config.contains("range_min") && config["range_min"].is_number())
                range_min = config["range_min"].get<double>();
            if (config.contains("range_max") && config["range_max"].is_number())
                range_max = config["range_max"].get<double>();
        }

        void PunctiformProductHandler::do_process()
        {
            const int m = mode;
            const std::string ch = channel;
            const double lo = range_min, hi = range_max;
            try
            {
                image::Image img;
                if (m == 1)
                    img = products::generate_dotmap_product_image(punctiform_product, ch, -1, -1, 5, true, true, lo, hi, &progress);
                else if (m == 2)
                    img = products::generate_fillmap_product_image(punctiform_product, ch, 200, 100, lo, hi, &progress);
                else
                    return;
                image_handler.setImage(img);
            }
            catch (std::exception &e)
            {
                logger->error("Could not process punctiform data! %s", e.what());
            }
        }

        bool PunctiformProductHandler::saveResult(std::string directory)
        {
            if (mode == 0)
                return false;
            std::shared_ptr<image::Image> img = image_handler.getProcessedImage();
            if (!img)
                img = image_handler.getSourceImage();
            if (img->size() == 0)
                return false; // no map to store
            std::string path;
            for (int i = 0;; i++)
            {
                path = directory + "/img_" + std::to_string(i) + ".png";
                if (!std::filesystem::exists(path))
                    break;
            }
            if (image::save_img_safe(*img, path, true).empty())
                throw TESSARY_ERROR("Could not save image " + path);
            return true;
        }

        void PunctiformProductHandler::drawMenu()
        {
            if (renderPresetMenu())
                asyncProcess();
        }
    } // namespace handlers
} // namespace corvane
