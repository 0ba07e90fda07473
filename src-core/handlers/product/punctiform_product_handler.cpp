/*
 * Shows one channel of a punctiform product in one of three modes: 0 plots the values while
 * drawing, 1 and 2 render a map in do_process and hand it to the embedded image handler. The menu
 * and setConfig change the same mode, channel and range fields, which do_process copies when a
 * render begins. drawMenu gathers the triggers of a frame and starts at most one render from them.
 * saveResult writes the map that the image handler holds.
 */
#include "handlers/product/punctiform_product_handler.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "libs/implot/implot.h"
#include "widgets/style.h"

#include <algorithm>
#include <atomic>
#include "core/logger.h"
#include "image/io/image_io.h"
#include "products/punctiform/product_dotmap.h"
#include "utils/result_file.h"

#include <filesystem>

namespace corvane
{
    namespace handlers
    {
        // The raw pointer owns nothing: it is valid only while a shared pointer keeps the product
        // alive. The cast is unchecked, so the caller must pass a real PunctiformProduct.
        PunctiformProductHandler::PunctiformProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode)
            : ProductHandler(product, dataset_mode), punctiform_product((products::PunctiformProduct *)product.get())
        {
            tree_icon = "\xef\x9c\x9e"; // U+F71E
            if (!punctiform_product->data.empty())
                channel = punctiform_product->data[0].channel_name;
            // Comes after the first channel was chosen, so a default configuration that names a
            // channel replaces that choice. A virtual call from the base constructor would not
            // reach this class's setConfig yet.
            tryApplyDefaultPreset();
        }

        PunctiformProductHandler::~PunctiformProductHandler()
        {
            // The render uses this object's fields and image handler, so it must end before they
            // are destroyed; destroying a std::thread that is still joinable would also terminate
            // the program.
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
            // A configuration may be partial: a key that is absent or of the wrong type leaves the
            // field as it was.
            if (!config.is_object())
                return;
            if (config.contains("mode") && config["mode"].is_string())
            {
                std::string m = config["mode"].get<std::string>();
                // Text that names no mode keeps the current one: "fillmap" gives 2, while "map"
                // changes nothing.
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
            // Copies, so that one render uses the same settings from start to end.
            const int m = mode;
            const std::string ch = channel;
            const double lo = range_min, hi = range_max;
            image_handler.render_failure.clear();
            try
            {
                image::Image img;
                if (m == 1)
                    img = products::generate_dotmap_product_image(punctiform_product, ch, -1, -1, 5, true, true, lo, hi, &progress);
                else if (m == 2)
                    img = products::generate_fillmap_product_image(punctiform_product, ch, 200, 100, lo, hi, &progress);
                else
                    return;
                // Reached only when the renderer returned; after an exception the image handler
                // keeps the image it had.
                image_handler.setImage(img);
            }
            catch (std::exception &e)
            {
                // The log gets the full error text, the panel the one without its source position.
                logger->error("Could not process punctiform data! %s", e.what());
                image_handler.render_failure.set("Could not process punctiform data! %s", withoutSourcePosition(e.what()));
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
            image_handler.render_failure.requireCurrentImage("Not saved");
            // img_0.png, img_1.png, ...: the first whose name nothing holds, by the one test of
            // free names (a link leading nowhere holds its name too).
            std::string path;
            // The empty path forces the first pass, and each later test checks the name built by
            // the pass before. With img_0.png and img_1.png taken, the third pass builds img_2.png
            // and the next test ends the loop.
            for (int i = 0; path.empty() || firstFreeName(path) != path; i++)
            {
                if (i >= MOST_NUMBERED_NAMES)
                    throw TESSARY_ERROR("No free name beside " + directory + "/img_0.png: it and the " + std::to_string(MOST_NUMBERED_NAMES - 1) +
                                        " numbered names after it are all taken");
                path = directory + "/img_" + std::to_string(i) + ".png";
            }
            image::SaveResult saved = image::save_img_safe(*img, path, true);
            // A failed write throws, because false tells the caller that there was nothing to
            // save.
            if (!saved)
                throw TESSARY_ERROR("Could not save image " + path + ": " + saved.error);
            return true;
        }

        void PunctiformProductHandler::drawMenu()
        {
            // Read once per frame: if the render ended between two reads, beginDisabled could be
            // left without its endDisabled.
            const bool busy = is_processing;
            bool start = false;
            if (ImGui::CollapsingHeader(tr("Channels"), ImGuiTreeNodeFlags_DefaultOpen))
            {
                if (busy)
                    style::beginDisabled();
                // The order must match the mode numbers, as in the names of getConfig.
                static const char *const modes[] = {"Graph", "Dot Map", "Fill Map"};
                for (int m = 0; m < 3; m++)
                {
                    if (m > 0)
                        ImGui::SameLine();
                    if (ImGui::RadioButton(tr(modes[m]), mode == m))
                    {
                        mode = m;
                        start = true;
                    }
                }
                if (ImGui::BeginCombo(tr("Channel##selectechannel"), channel.c_str()))
                {
                    for (auto &holder : punctiform_product->data)
                        if (ImGui::Selectable(holder.channel_name.c_str(), holder.channel_name == channel))
                        {
                            channel = holder.channel_name;
                            start = true;
                        }
                    ImGui::EndCombo();
                }
                if (mode == 1 || mode == 2)
                {
                    // Editing a limit starts no render by itself; the new range is used by the
                    // next one, for example after Update.
                    ImGui::InputDouble(tr("Range Min"), &range_min, 0, 0, "%.6f");
                    ImGui::InputDouble(tr("Range Max"), &range_max, 0, 0, "%.6f");
                }
                if (ImGui::Button(tr("Update")))
                    start = true;
                if (busy)
                    style::endDisabled();
                // The renderer may be writing the progress at this moment, hence the atomic read.
                image_handler.render_failure.drawBar(std::atomic_ref<float>(progress).load(), ImVec2(ImGui::GetContentRegionAvail().x, 0), "");
            }
            if (renderPresetMenu())
                start = true;
            if (mode == 1)
                image_handler.drawMenu();
            // Last, so the render sees the mode, channel and range left by all the widgets and the
            // preset of this frame.
            if (start)
                asyncProcess();
        }

        void PunctiformProductHandler::drawContents(ImVec2 size)
        {
            if (mode != 0)
            {
                image_handler.drawContents(size);
                return;
            }
            // ImPlot allows EndPlot only after a BeginPlot that returned true.
            if (!ImPlot::BeginPlot("PlotHandler", size))
                return;
            for (auto &holder : punctiform_product->data)
            {
                if (holder.channel_name != channel)
                    continue;
                // The shorter list sets the length, which keeps the plot within the values: 100
                // timestamps with 98 values draw 98 points, at x from 0 to 97. The timestamps
                // serve only for this count.
                const size_t n = std::min(holder.timestamps.size(), holder.data.size());
                std::vector<double> xs(n);
                for (size_t i = 0; i < n; i++)
                    xs[i] = (double)i;
                ImPlot::PlotLine((std::string(tr("Channel ")) + holder.channel_name).c_str(), xs.data(), holder.data.data(), (int)n);
            }
            ImPlot::EndPlot();
        }
    } // namespace handlers
} // namespace corvane
