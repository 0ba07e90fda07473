/*
 * Renders "autogen" presets for one product, or for each product a dataset lists. The dataset
 * function first loads a product as a plain Product to learn its instrument, and loads it whole
 * only when that instrument has an automatic preset. The product function then takes one handler
 * through the presets in a fixed order: reset, configure, render, check the shown image, save. A
 * preset that throws in its turn becomes a line in PresetResults; the dataset function gathers
 * these lines and throws them as one error after the last product.
 */
#include "products/processing.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "handlers/product/image_product_handler.h"
#include "handlers/product/product_handler_init.h"
#include "handlers/product/punctiform_product_handler.h"
#include "products/dataset.h"
#include "products/product.h"

#include <filesystem>
#include <mutex>

namespace corvane
{
    namespace products
    {
        namespace
        {
            // An instrument's presets cover all its products, and a product may lack what one
            // needs (a channel, its calibration): such a preset is none of this product's, as
            // the explorer does not offer it, rather than one that failed.
            std::string whyPresetDoesNotApply(handlers::ProductHandler &handler, const nlohmann::json &preset)
            {
                if (auto *image = dynamic_cast<handlers::ImageProductHandler *>(&handler))
                    return image->whyPresetDoesNotApply(preset);
                // An empty reason means the preset applies, so other kinds of handler have their
                // automatic presets tried.
                return "";
            }

            // The panel that holds what a handler rendered, for the handlers that show theirs
            // through one.
            handlers::ImageHandler *shownImage(handlers::ProductHandler &handler)
            {
                // The pointer is borrowed and must not outlive the handler. Null, here or below,
                // makes the caller skip its check of the image.
                if (auto *image = dynamic_cast<handlers::ImageProductHandler *>(&handler))
                    return image->image_handler.get();
                if (auto *points = dynamic_cast<handlers::PunctiformProductHandler *>(&handler))
                    return &points->image_handler;
                return nullptr;
            }

            // Called from the catch block below, where a throw would end the whole run of presets:
            // hence the type test before the name is read.
            std::string presetName(const nlohmann::json &preset)
            {
                return preset.contains("name") && preset["name"].is_string() ? preset["name"].get<std::string>() : "(unnamed)";
            }
        } // namespace

        PresetResults process_product_with_handler(std::shared_ptr<Product> product, std::string directory)
        {
            PresetResults results;
            std::shared_ptr<handlers::ProductHandler> handler = handlers::getProductHandlerForProduct(product, false);
            const bool use_cache = product->use_preset_cache;
            // A copy, so the loop's references stay valid whatever the handler does to its own
            // configuration.
            nlohmann::json instrument_cfg = handler->instrument_cfg;

            if (instrument_cfg.is_object() && instrument_cfg.contains("presets"))
            {
                for (auto &preset : instrument_cfg["presets"])
                {
                    // The key is tested before it is read: subscripting would insert a null for a
                    // missing one, and get<bool> throws on null.
                    if (!preset.is_object() || !preset.contains("autogen"))
                        continue;
                    if (!preset["autogen"].get<bool>())
                        continue;
                    try
                    {
                        if (use_cache && product->contents.is_object() && product->contents.contains("preset_cache"))
                        {
                            std::string name = preset["name"].get<std::string>();
                            nlohmann::json &cache = product->contents["preset_cache"];
                            // A preset skipped here counts as neither saved nor failed.
                            if (cache.is_object() && cache.contains(name) && cache[name].get<bool>())
                                continue;
                        }

                        if (const std::string why = whyPresetDoesNotApply(*handler, preset); !why.empty())
                        {
                            logger->log(slog::LOG_INFO, "Preset " + presetName(preset) + " is not one for this product: " + why);
                            continue;
                        }
                        // One handler renders all the presets, so settings of the one before must
                        // not carry over into this one.
                        handler->resetConfig();
                        handler->setConfig(preset);
                        {
                            // The lock covers only the change of the flag: held through
                            // do_process, it would make other users of the mutex wait for the
                            // whole render.
                            std::lock_guard<std::mutex> lock(handler->processing_mutex);
                            handler->is_processing = true;
                        }
                        handler->do_process();
                        {
                            std::lock_guard<std::mutex> lock(handler->processing_mutex);
                            handler->is_processing = false;
                        }
                        // A render that failed leaves the panel empty, or an image only part made:
                        // "nothing saved" would pass the failure off as a preset with no result.
                        if (handlers::ImageHandler *shown = shownImage(*handler))
                            if (const std::string why = shown->notTheResult(); !why.empty())
                                throw TESSARY_ERROR(why);
                        // A false return adds nothing to either count and is not recorded in the
                        // cache, so a later run can try the preset again.
                        bool saved = handler->saveResult(directory);
                        results.saved += saved;
                        // Changes only the document in memory: the record reaches "product.cbor"
                        // when the product is next saved.
                        if (use_cache && saved)
                            product->contents["preset_cache"][preset["name"].get<std::string>()] = true;
                    }
                    catch (std::exception &e)
                    {
                        {
                            // A throw from do_process skips the reset of the flag above, which
                            // would leave the handler marked as busy. Clearing it twice does no
                            // harm.
                            std::lock_guard<std::mutex> lock(handler->processing_mutex);
                            handler->is_processing = false;
                        }
                        logger->error("Error generating preset! %s", e.what());
                        results.failed++;
                        results.errors.push_back(presetName(preset) + ": " + e.what());
                    }
                }
            }
            handler.reset();
            return results;
        }

        void process_dataset_with_handlers(std::string dataset_path, std::string directory)
        {
            if (isHttpPath(dataset_path))
                throw TESSARY_ERROR("Remote datasets can't be processed here : " + dataset_path + ". Download them first");
            std::error_code ec;
            // With an error code, exists() returns false instead of throwing, so a path that
            // cannot be examined is reported as missing too.
            if (!std::filesystem::exists(dataset_path, ec))
                throw TESSARY_ERROR("Dataset " + dataset_path + " does not exist!");
            DataSet dataset;
            dataset.load(dataset_path);
            // A product listed again would only render the same images again.
            const ListedProducts listed = listedProducts(dataset_path, dataset);
            // For example, five entries naming three products log 3 and 5, and the loop below runs
            // three times.
            if (listed.of_entry.size() > listed.paths.size())
                logger->info("Dataset %s names %zu products in %zu entries: each product is processed once", dataset_path.c_str(), listed.paths.size(),
                             listed.of_entry.size());
            // A full disk fails every preset of every product: all are tried and named.
            std::vector<std::string> failures;
            for (const std::string &path : listed.paths)
            {
                logger->log(slog::LOG_WARN, "Processing product at " + path);
                std::string instrument;
                {
                    // The probe lives only in this block, so its document is freed before the
                    // whole product is loaded.
                    std::shared_ptr<Product> probe = loadProduct(path, false);
                    instrument = probe->instrument_name;
                }
                if (handlers::has_autogen_preset_for(instrument))
                {
                    PresetResults results = process_product_with_handler(loadProduct(path), directory);
                    // An error "Thermal: no data" of product "a/product.cbor" becomes
                    // "a/product.cbor, preset Thermal: no data".
                    for (const std::string &error : results.errors)
                        failures.push_back(path + ", preset " + error);
                }
                else
                    logger->log(slog::LOG_DEBUG, "No autogen preset for " + printable_for_log(instrument) + ", skipping image load");
            }
            if (!failures.empty())
            {
                std::string list;
                for (const std::string &failure : failures)
                    list += "\n  " + failure;
                // The count is of presets, not products: two failed presets of one product give "2
                // preset(s)" and two indented lines.
                throw TESSARY_ERROR(std::to_string(failures.size()) + " preset(s) of dataset " + dataset_path + " could not be generated:" + list);
            }
        }
    } // namespace products
} // namespace corvane
