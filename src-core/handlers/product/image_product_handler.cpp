#include "handlers/product/image_product_handler.h"

#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "image/meta.h"
#include "products/image/product_expression.h"

namespace corvane
{
    namespace handlers
    {
        ImageProductHandler::ImageProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode)
            : ProductHandler(product, dataset_mode,
                             [product](nlohmann::ordered_json &preset) {
                                 return preset.is_object() && preset.contains("expression") && preset["expression"].is_string() &&
                                        products::check_expression_product_composite((products::ImageProduct *)product.get(),
                                                                                     preset["expression"].get<std::string>());
                             }),
              img_product((products::ImageProduct *)product.get())
        {
            tree_icon = "\xef\x9c\x9e"; // U+F71E
            keep_preset_selection = true;
            for (auto &holder : img_product->images)
            {
                channel_names += std::string(tr("Channel ")) + holder.channel_name;
                channel_names.push_back('\0');
            }

            image_calibrator = products::get_calibrator_from_product(img_product);
            is_calibratable = image_calibrator != nullptr;
            image_handler = std::make_shared<ImageHandler>();

            if (is_calibratable)
            {
                for (int i = 0; i < (int)img_product->images.size(); i++)
                {
                    std::map<std::string, CalibInfo> table;
                    for (auto &unit : calibration::getAvailableConversions(img_product->images[i].calibration_type))
                        table.emplace(unit, CalibInfo{calibration::getUnitInfo(unit), 0, 100});
                    if (i == channel_number && !table.empty())
                        current_unit = table.begin()->first;
                    calib_infos[i] = std::move(table);
                }
                initOverlayConverters();
            }
            tryApplyDefaultPreset();
        }

        ImageProductHandler::~ImageProductHandler()
        {
            if (processing_thread.joinable())
                processing_thread.join();
        }

        void ImageProductHandler::initOverlayConverters()
        {
            overlay_converters.clear();
            if (channel_number < 0 || channel_number >= (int)img_product->images.size())
                return;
            auto &holder = img_product->images[channel_number];
            for (auto &unit : calibration::getAvailableConversions(holder.calibration_type))
            {
                auto converter = std::make_shared<calibration::UnitConverter>(img_product, holder.channel_name);
                converter->set_conversion(holder.calibration_type, unit);
                overlay_converters.push_back({calibration::getUnitInfo(unit), converter});
            }
        }

        void ImageProductHandler::setConfig(nlohmann::json cfg)
        {
            if (cfg.is_object() && cfg.contains("expression") && cfg["expression"].is_string())
            {
                expression = cfg["expression"].get<std::string>();
                channel_number = -1;
            }
            else if (cfg.is_object() && cfg.contains("channel") && !img_product->images.empty())
            {
                std::string name = cfg["channel"].get<std::string>();
                for (int i = 0; i < (int)img_product->images.size(); i++)
                    if (img_product->images[i].channel_name == name)
                        channel_number = i;
            }

            channel_calibrated = cfg.is_object() && cfg.contains("channel_calibrated") && cfg["channel_calibrated"].is_boolean() &&
                                 cfg["channel_calibrated"].get<bool>();

            if (cfg.is_object() && cfg.contains("calibration_ranges"))
            {
                nlohmann::json &ranges = cfg["calibration_ranges"];
                for (int i = 0; i < (int)img_product->images.size(); i++)
                {
                    auto &holder = img_product->images[i];
                    if (!ranges.is_object() || !ranges.contains(holder.channel_name))
                        continue;
                    nlohmann::json &entry = ranges[holder.channel_name];
                    if (!entry.is_object() || !entry.contains("min") || !entry.contains("max"))
                        continue;
                    std::string unit = entry.contains("unit") ? entry["unit"].get<std::string>() : holder.calibration_type;
                    double min = entry["min"].get<double>(), max = entry["max"].get<double>();
                    for (auto &[u, info] : calib_infos[i])
                    {
                        if (u == unit)
                        {
                            info.min = min, info.max = max;
                            continue;
                        }
                        calibration::UnitConverter converter(img_product, holder.channel_name);
                        converter.set_conversion(unit, u);
                        double lo = min, hi = max;
                        if (converter.same_unit)
                            info.min = min, info.max = max;
                        else if (converter.converter && converter.converter->convert_range(&converter, lo, hi))
                            info.min = lo, info.max = hi;
                        else
                            info.min = 0, info.max = 100;
                    }
                }
            }

            if (cfg.is_object() && cfg.contains("image"))
                image_handler->setConfig(cfg["image"]);

            content_name = cfg.is_object() && cfg.contains("name") && cfg["name"].is_string() ? cfg["name"].get<std::string>() : "Image";
            image_handler->image_name = generateFileName();
        }

        nlohmann::json ImageProductHandler::getConfig()
        {
            nlohmann::json cfg;
            if (channel_number == -1)
                cfg["expression"] = expression;
            else if (channel_number < (int)img_product->images.size())
                cfg["channel"] = img_product->images[channel_number].channel_name;
            cfg["channel_calibrated"] = channel_calibrated;
            for (auto &[i, table] : calib_infos)
            {
                auto &holder = img_product->images[i];
                auto own = table.find(holder.calibration_type);
                if (own != table.end())
                    cfg["calibration_ranges"][holder.channel_name] = {{"min", own->second.min}, {"max", own->second.max}};
            }
            cfg["image"] = image_handler->getConfig();
            return cfg;
        }

        void ImageProductHandler::resetConfig() { image_handler->resetConfig(); }

        void ImageProductHandler::do_process()
        {
            try
            {
                if (channel_number != -1 && channel_number < (int)img_product->images.size())
                {
                    auto &holder = img_product->images[channel_number];
                    image::Image img;
                    if (channel_calibrated)
                    {
                        auto &table = calib_infos[channel_number];
                        auto range = table.find(current_unit);
                        if (range == table.end())
                            throw TESSARY_ERROR("No calibrated range available for unit " + current_unit);
                        img = products::generate_calibrated_product_channel(img_product, holder.channel_name, range->second.min, range->second.max,
                                                                            current_unit, &progress);
                    }
                    else
                    {
                        img = holder.image;
                        if (img_product->contents.is_object() && img_product->contents.contains("projection_cfg"))
                            image::set_metadata_proj_cfg(img, img_product->get_proj_cfg(holder.abs_index));
                    }
                    content_name = "Image";
                    image_handler->image_name = generateFileName();
                    image_handler->setImage(img);
                }
                else
                {
                    image::Image img = products::generate_expression_product_composite(img_product, expression, &progress);
                    image_handler->setImage(img);
                }
            }
            catch (std::exception &e)
            {
                logger->error(tr("Could not process image! %s"), e.what());
            }
        }

        bool ImageProductHandler::saveResult(std::string directory) { return image_handler->saveResult(directory); }

        void ImageProductHandler::addSubHandler(std::shared_ptr<Handler> handler, bool at_front) { image_handler->addSubHandler(handler, at_front); }
        void ImageProductHandler::delSubHandler(std::shared_ptr<Handler> handler, bool) { image_handler->delSubHandler(handler, true); }
        bool ImageProductHandler::drawTreeMenu(std::shared_ptr<Handler> &selected) { return image_handler->drawTreeMenu(selected); }

        void ImageProductHandler::drawMenu()
        {
            if (renderPresetMenu() || needs_update)
            {
                needs_update = false;
                asyncProcess();
            }
        }
    } // namespace handlers
} // namespace corvane
