/*
 * Turns an image product into a displayed image: either one channel, raw or calibrated, or a
 * composite computed from an expression, which channel_number -1 selects. The menus change the
 * selection and raise needs_update; drawMenu then starts a do_process run on the worker, which
 * hands its result to image_handler. Display, saving, image settings and the tree of sub-handlers
 * are forwarded to that handler. A failed run leaves the earlier image in place and records the
 * reason in image_handler->render_failure. The worker reads the selection and ranges directly, so
 * the channel and expression widgets are disabled during a run.
 */
#include "handlers/product/image_product_handler.h"

#include "core/error_text.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "image/meta.h"
#include "image/processing/align.h"
#include "products/image/radiometry.h"
#include "utils/units.h"
#include "widgets/imgui_compat.h"
#include "widgets/json_editor.h"
#include "widgets/menu_tooltip.h"
#include "widgets/style.h"

#include <imgui_stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include "products/image/product_expression.h"

namespace corvane
{
    namespace handlers
    {
        ImageProductHandler::ImageProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode)
            : ProductHandler(product, dataset_mode,
                             [product](nlohmann::ordered_json &preset) {
                                 // Only presets with an expression this product can compute pass.
                                 // The lambda captures product rather than using img_product,
                                 // because the base class is constructed before that member is
                                 // set.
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
                // ImGui::Combo takes its items as one string with a zero after each and an empty
                // item at the end, as in "Channel 1\0Channel 2\0\0". The last zero is the one
                // c_str() supplies.
                channel_names.push_back('\0');
            }

            image_calibrator = products::get_calibrator_from_product(img_product);
            is_calibratable = image_calibrator != nullptr;
            image_handler = std::make_shared<ImageHandler>();
            image_handler->additionalMouseCallback = [this](int x, int y) {
                // Leaving here also drops the heading; readoutLines returns nothing during a run,
                // so the heading would stand alone.
                if (is_processing)
                    return;
                imgui_compat::SeparatorText(tr("Product Data"));
                for (const std::string &line : readoutLines(x, y))
                    ImGui::TextUnformatted(line.c_str());
            };

            if (is_calibratable)
            {
                // Each channel gets a table with one entry per unit it can be converted to,
                // starting at the range 0 to 100. The keys are the channel's index and the unit's
                // name, and later code looks ranges up by that pair.
                for (int i = 0; i < (int)img_product->images.size(); i++)
                {
                    std::map<std::string, CalibInfo> table;
                    for (auto &unit : calibration::getAvailableConversions(img_product->images[i].calibration_type))
                        table.emplace(unit, CalibInfo{calibration::getUnitInfo(unit), 0, 100});
                    // The tables are sorted by unit name, so the starting unit is the
                    // alphabetically first one, not necessarily the channel's own calibration
                    // type.
                    if (i == channel_number && !table.empty())
                        current_unit = table.begin()->first;
                    calib_infos[i] = std::move(table);
                }
                initOverlayConverters();
            }
            // Kept last: setConfig only writes ranges into entries that calib_infos already has,
            // so a preset reaching it before the tables are filled would lose its ranges.
            tryApplyDefaultPreset();
        }

        ImageProductHandler::~ImageProductHandler()
        {
            // The worker runs this class's do_process, which uses image_handler and calib_infos.
            // It must end before those members are destroyed, and the join in the base destructor
            // would come after that.
            if (processing_thread.joinable())
                processing_thread.join();
        }

        // Builds one converter per available unit, each going from the selected channel's
        // calibration type to that unit, for the mouse readout. The converters are bound to the
        // channel's name, so a change of channel needs a new set. Clearing first means that
        // expression mode (-1) ends with an empty list.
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

        // Takes over a saved configuration or preset without rendering anything. An expression
        // wins over a channel when both are present. Keys that are absent mostly leave the current
        // state alone, but channel_calibrated falls back to false and the name to "Image".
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
                // Channels are matched by name, not position. An unknown name leaves the selection
                // as it was, and of two channels with the same name the later one is taken.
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
                    // Without a "unit" the range is read in the channel's own calibration type,
                    // which is the form getConfig writes.
                    std::string unit = entry.contains("unit") ? entry["unit"].get<std::string>() : holder.calibration_type;
                    double min = entry["min"].get<double>(), max = entry["max"].get<double>();
                    // One stored range fills the entries of all units of the channel, so switching
                    // the unit later shows a matching range. The entry of the stored unit takes
                    // the numbers unchanged; the others are converted from it.
                    for (auto &[u, info] : calib_infos[i])
                    {
                        if (u == unit)
                        {
                            info.min = min, info.max = max;
                            continue;
                        }
                        // convert_range works on the copies lo and hi, so min and max stay intact
                        // for the next unit. Where no converter exists or the range cannot be
                        // converted, the entry goes back to 0 to 100 instead of keeping numbers
                        // from an earlier configuration.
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

        // Writes the state in the form setConfig reads, for example channel "4",
        // channel_calibrated true and calibration_ranges {"4": {"min": 200, "max": 300}}. The
        // expression is written only in expression mode, since its presence would make setConfig
        // choose it over the channel.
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
                // The keys of calib_infos are the channel indices set up by the constructor, so
                // this indexing relies on the product keeping its channels.
                auto &holder = img_product->images[i];
                // Only the range in the channel's own calibration type is stored; setConfig
                // derives the other units from it.
                auto own = table.find(holder.calibration_type);
                if (own != table.end())
                    cfg["calibration_ranges"][holder.channel_name] = {{"min", own->second.min}, {"max", own->second.max}};
            }
            cfg["image"] = image_handler->getConfig();
            return cfg;
        }

        void ImageProductHandler::resetConfig() { image_handler->resetConfig(); }

        std::string ImageProductHandler::renderFailure() { return image_handler->render_failure.get(); }

        // Returns an empty string when nothing speaks against the preset, which includes presets
        // that name neither an expression nor a channel. The expression is judged first, in the
        // same order of precedence as setConfig.
        std::string ImageProductHandler::whyPresetDoesNotApply(const nlohmann::json &preset)
        {
            if (!preset.is_object())
                return "";
            if (preset.contains("expression") && preset["expression"].is_string())
                return products::why_expression_product_composite_cannot_be_made(img_product, preset["expression"].get<std::string>());
            if (preset.contains("channel") && preset["channel"].is_string())
            {
                const std::string name = preset["channel"].get<std::string>();
                for (auto &holder : img_product->images)
                    if (holder.channel_name == name)
                        return "";
                return "the product has no channel " + name;
            }
            return "";
        }

        // Body of a render, run on the worker by asyncProcess. The old failure is cleared at the
        // start, so the progress bar shows progress again while the new run works. setImage is
        // reached only once the image is complete; an exception before it leaves the previous
        // image on display.
        void ImageProductHandler::do_process()
        {
            image_handler->render_failure.clear();
            try
            {
                // An index beyond the channel list also takes the composite branch, so images is
                // not indexed past its end.
                if (channel_number != -1 && channel_number < (int)img_product->images.size())
                {
                    auto &holder = img_product->images[channel_number];
                    img_product->require_channel(holder);
                    image::Image img;
                    if (channel_calibrated)
                    {
                        // The range comes from the entry for current_unit, so the limits and the
                        // unit passed on belong together. A unit missing from the table becomes a
                        // render failure the user can read.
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
                        // The projection is attached to img, the image about to be shown, using
                        // the channel's absolute index. Products without a projection_cfg are
                        // shown without one.
                        if (img_product->contents.is_object() && img_product->contents.contains("projection_cfg"))
                            image::set_metadata_proj_cfg(img, img_product->get_proj_cfg(holder.abs_index));
                    }
                    // A channel render drops a name that a preset gave through setConfig. The
                    // composite branch leaves the name alone, so a composite keeps its preset's
                    // name.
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
                // Caught here rather than in asyncProcess so that the reason also reaches the
                // panel. The log gets the full text, the panel the text without the source
                // position.
                logger->error(tr("Could not process image! %s"), e.what());
                image_handler->render_failure.set(tr("Could not process image! %s"), withoutSourcePosition(e.what()));
            }
        }

        void ImageProductHandler::drawContents(ImVec2 size) { image_handler->drawContents(size); }

        bool ImageProductHandler::saveResult(std::string directory) { return image_handler->saveResult(directory); }

        // Sub-handlers live in image_handler's list, not in one of this object's own. Adding,
        // removing and drawing the tree must go to the same handler, or a child could be added to
        // one list and looked for in another.
        void ImageProductHandler::addSubHandler(std::shared_ptr<Handler> handler, bool at_front) { image_handler->addSubHandler(handler, at_front); }
        // `now` is passed on: a removal asked for during the tree walk (a drop, "Delete") must
        // go through the image handler's queue, not change the list being walked.
        void ImageProductHandler::delSubHandler(std::shared_ptr<Handler> handler, bool now) { image_handler->delSubHandler(handler, now); }
        bool ImageProductHandler::drawTreeMenu(std::shared_ptr<Handler> &selected) { return image_handler->drawTreeMenu(selected); }

        // Switches to showing one channel, also from expression mode. The unit is reset because
        // the new channel's table may lack the old one, and the readout converters are rebuilt for
        // the new channel. The render itself starts when drawMenu sees needs_update.
        void ImageProductHandler::selectChannel(int index)
        {
            const int count = (int)img_product->images.size();
            // Typed numbers can be out of range: with 5 channels, 7 becomes 4 and -3 becomes 0.
            // With no channels the result is 0, which the bounds checks elsewhere turn away.
            channel_number = std::max(std::min(index, count - 1), 0);
            auto table = calib_infos.find(channel_number);
            if (table != calib_infos.end() && !table->second.empty())
                current_unit = table->second.begin()->first;
            initOverlayConverters();
            needs_update = true;
        }

        // Builds an expression line that defines a calibrated channel. Channel "4" in unit "K"
        // from 200 to 300 gives "cch4=(4, K, 200.000000, 300.000000);" and a line break;
        // std::to_string writes six decimals. A unit without an entry gets the range 0 to 100, and
        // expression mode gives an empty string.
        std::string ImageProductHandler::calibratedChannelLine() const
        {
            if (channel_number < 0 || channel_number >= (int)img_product->images.size())
                return "";
            const std::string &name = img_product->images[channel_number].channel_name;
            auto table = calib_infos.find(channel_number);
            double min = 0, max = 100;
            if (table != calib_infos.end())
            {
                auto info = table->second.find(current_unit);
                if (info != table->second.end())
                    min = info->second.min, max = info->second.max;
            }
            return "cch" + name + "=(" + name + ", " + current_unit + ", " + std::to_string(min) + ", " + std::to_string(max) + ");\n";
        }

        // Gives the text lines for the pixel under the mouse: the raw count first, then one line
        // per overlay converter if the product has a calibrator. The list is empty during a run,
        // in expression mode and outside the channel.
        std::vector<std::string> ImageProductHandler::readoutLines(int x, int y)
        {
            std::vector<std::string> lines;
            if (is_processing || channel_number < 0 || channel_number >= (int)img_product->images.size())
                return lines;
            auto &holder = img_product->images[channel_number];
            const image::Image &img = holder.image;
            // The displayed image may differ in size from the channel (filters, rotation):
            // nothing is read outside the channel.
            if (x < 0 || y < 0 || (size_t)x >= img.width() || (size_t)y >= img.height() || img.size() == 0)
                return lines;
            auto rawAt = [&](int px, int py) {
                uint32_t raw = (uint32_t)img.get((size_t)px + (size_t)py * img.width());
                // Brings the stored value back to the channel's own bit depth. A 10-bit count kept
                // in a 16-bit image has shift -6, so 65472 reads as 1023; a 12-bit channel kept in
                // 8 bits has shift 4, so 255 reads as 4080.
                const int shift = holder.bit_depth - img.depth();
                return shift > 0 ? raw << shift : raw >> -shift;
            };
            const uint32_t raw = rawAt(x, y);
            char text[512];
            snprintf(text, sizeof(text), tr("Count : %d"), (int)raw);
            lines.push_back(text);
            if (!image_calibrator)
                return lines;

            double value = calibration::CALIBRATION_INVALID_VALUE;
            // current_raw is set before compute so that the calibrator holds the count of this
            // very pixel while it works.
            image_calibrator->current_raw = raw;
            value = image_calibrator->compute(holder.abs_index, x, y, raw);
            for (auto &[info, converter] : overlay_converters)
            {
                double converted = value;
                bool valid = true;
                // The value is computed once, in the channel's calibration type, and converted
                // separately for each line. The same unit needs no conversion; a missing converter
                // or the invalid marker gives "Invalid Value" for that unit only.
                if (!converter->same_unit)
                {
                    if (converter->converter)
                        converted = converter->converter->convert(converter.get(), x, y, value);
                    else
                        valid = false;
                }
                if (!valid || converted == calibration::CALIBRATION_INVALID_VALUE)
                    snprintf(text, sizeof(text), tr("%s : Invalid Value"), info.name.c_str());
                else
                    snprintf(text, sizeof(text), tr("%s : %f %s"), info.name.c_str(), converted, info.units.c_str());
                lines.push_back(text);
            }
            return lines;
        }

        // Finds the scale and shift that lay a channel over the first one and stores them as its
        // affine transform. The correlation works without the lock, which is taken only to write
        // the result. On failure the transform stays as it was and false is returned.
        bool ImageProductHandler::autoAlignChannel(int index)
        {
            if (index < 0 || index >= (int)img_product->images.size() || img_product->images.empty())
                return false;
            const image::Image &first = img_product->images[0].image;
            image::Image copy = img_product->images[index].image;
            if (copy.width() == 0 || copy.height() == 0 || first.width() == 0 || first.height() == 0)
            {
                logger->error("Correlation failed!");
                return false;
            }
            // The scale is taken before the resize, from the channel's real size: a first channel
            // 2000 wide and this one 1000 wide give rx = 2. After the resize both images have the
            // same size, so the shift is measured in pixels of the first channel.
            const double rx = (double)first.width() / (double)copy.width();
            const double ry = (double)first.height() / (double)copy.height();
            if (rx != 1 || ry != 1)
                copy.resize(first.width(), first.height());
            double sx = 0, sy = 0;
            // correlate_fft2d returns true when it fails.
            if (image::correlate_fft2d(first, copy, sx, sy))
            {
                logger->error("Correlation failed!");
                return false;
            }
            logger->info("Correlation done!");
            std::lock_guard<std::mutex> lock(transform_mtx);
            img_product->images[index].ch_transform.init_affine(rx, ry, sx, sy);
            return true;
        }

        // Draws the channel choice, what is known about the channel and its calibration. busy is
        // passed in by drawMenu and stays the same throughout, so beginDisabled and endDisabled
        // pair up even if the worker finishes in between.
        void ImageProductHandler::drawChannelMenu(bool busy)
        {
            if (busy)
                style::beginDisabled();
            const int count = (int)img_product->images.size();
            int choice = channel_number;
            bool changed = false;
            // Up to 100 channels are offered as a list. From 101 on the index is typed or stepped,
            // by 1 or in fast steps of 100, and selectChannel clamps what comes out.
            if (count <= 100)
                changed = ImGui::Combo("##imageproductchannelcombo", &choice, channel_names.c_str());
            else
                changed = ImGui::InputInt("##imageproductchannelcombo", &choice, 1, 100);
            if (changed)
                selectChannel(choice);

            if (channel_number >= 0 && channel_number < count)
            {
                auto &holder = img_product->images[channel_number];
                if (holder.wavenumber != -1)
                {
                    // The wavelength is the speed of light divided by the frequency: 1000 per cm
                    // is about 30 THz, which gives 10 micrometres. A wavenumber of -1 skips these
                    // lines.
                    const double freq = wavenumber_to_freq(holder.wavenumber);
                    ImGui::SameLine();
                    ImGui::Text("(%s)", format_notated<double>(299792458.0 / freq, "m", 2, true).c_str());
                    ImGui::Text("%.3f cm\u207b\u00b9 / %s", holder.wavenumber, format_notated<double>(freq, "Hz", 2, true).c_str());
                }
                static const char *const polarizations[] = {"Pol : H", "Pol : V", "Pol : R", "Pol : L"};
                // Values 1 to 4 pick entries 0 to 3 of the table; other values show nothing.
                if (holder.polarization >= 1 && holder.polarization <= 4)
                    ImGui::TextUnformatted(tr(polarizations[holder.polarization - 1]));
                if (holder.bandwidth != -1)
                    ImGui::Text(tr("Bandwidth : %s / %s"), format_notated<double>(holder.bandwidth, "Hz", 2, true).c_str(),
                                format_notated<double>(299792458.0 / holder.bandwidth, "m", 2, true).c_str());
            }

            if (channel_number != -1 && channel_number < count && is_calibratable)
            {
                auto &table = calib_infos[channel_number];
                auto found = table.find(current_unit);
                if (found == table.end())
                    ImGui::TextUnformatted(tr("Calibration Error. Please Report!"));
                else
                {
                    // A reference into calib_infos, so the inputs below edit the very range that
                    // do_process reads. Each unit has its own range: picking another one shows
                    // that entry's numbers and does not convert the ones just typed.
                    CalibInfo &info = found->second;
                    if (ImGui::Checkbox(tr("Calibrate"), &channel_calibrated))
                        needs_update = true;
                    ImGui::SetNextItemWidth(150 * ui_scale);
                    ImGui::InputDouble("##rangemin", &info.min, 0, 0, "%.6f");
                    ImGui::SameLine();
                    ImGui::SetNextItemWidth(150 * ui_scale);
                    ImGui::InputDouble("##rangemax", &info.max, 0, 0, "%.6f");
                    if (ImGui::BeginCombo(tr("Unit##calibunit"), info.info.getNiceUnits().c_str()))
                    {
                        for (auto &[unit, entry] : table)
                            if (ImGui::Selectable(entry.info.getNiceUnits().c_str(), unit == current_unit))
                            {
                                current_unit = unit;
                                needs_update = true;
                            }
                        ImGui::EndCombo();
                    }
                    // Editing a limit does not raise needs_update, so a half-typed number starts
                    // no render; this button applies the limits.
                    if (ImGui::Button(tr("Update###updatecalib")))
                        needs_update = true;
                    ImGui::SameLine();
                    // The definition goes in front of the existing text so that it precedes the
                    // lines that use it. Nothing is rendered until Apply is pressed.
                    if (ImGui::Button(tr("Add To Equ###calibaddtoexpression")))
                        expression = calibratedChannelLine() + expression;
                }
            }
            if (busy)
                style::endDisabled();
        }

        void ImageProductHandler::drawAdvancedMenu()
        {
            if (!ImGui::CollapsingHeader(tr("Advanced")))
                return;
            if (!ImGui::BeginTabBar("###imageproducttuning", ImGuiTabBarFlags_FittingPolicyScroll))
                return;
            // Draws one tab for a JSON section of the product, and no tab at all when the product
            // lacks that section. Checking with contains first matters because operator[] on a
            // missing key would create it.
            auto jsonTab = [&](const char *tab, const char *key, const char *editor_id, const char *copy_label) {
                if (!img_product->contents.is_object() || !img_product->contents.contains(key))
                    return;
                if (ImGui::BeginTabItem(tab))
                {
                    widgets::JSONTreeEditor(img_product->contents[key], editor_id, false);
                    ImGui::Separator();
                    if (ImGui::Button(copy_label))
                        ImGui::SetClipboardText(img_product->contents[key].dump(4).c_str());
                    ImGui::EndTabItem();
                }
            };
            jsonTab("Calib", "calibration", "##calibcfgeditor", "Copy JSON##copycalib");
            jsonTab("Proj", "projection_cfg", "##projcfgeditor", "Copy JSON##copyproject");
            for (int i = 0; i < (int)img_product->images.size(); i++)
            {
                auto &holder = img_product->images[i];
                if (!ImGui::BeginTabItem(("Channel " + holder.channel_name).c_str()))
                    continue;
                // The buttons carry the same labels in each channel's tab; the index keeps their
                // ImGui IDs apart.
                ImGui::PushID(i);
                {
                    // The alignment worker writes the transform; the editor waits for it.
                    std::unique_lock<std::mutex> lock(transform_mtx, std::try_to_lock);
                    // The lock is only tried, so the interface thread does not stall.
                    // autoAlignChannel holds it just for the final write, which is why the
                    // button's running flag is checked too: it covers the long correlation before
                    // that.
                    if (lock.owns_lock() && !auto_align_button.running)
                    {
                        holder.ch_transform.render();
                        ImGui::Separator();
                        if (ImGui::Button("Copy JSON##copychanneltransform"))
                        {
                            nlohmann::json j;
                            to_json(j, holder.ch_transform);
                            ImGui::SetClipboardText(j.dump(4).c_str());
                        }
                    }
                    else
                        ImGui::TextDisabled("%s", tr("Aligning..."));
                }
                // i is captured by value, since the alignment can outlast this pass of the loop.
                auto_align_button.draw("Auto-Align with first channel (Affine)", [this, i]() { autoAlignChannel(i); });
                ImGui::PopID();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }

        // Draws the side menu and starts the render it calls for. Channel, preset and expression
        // controls only raise needs_update, so several changes in one frame lead to a single
        // asyncProcess call.
        void ImageProductHandler::drawMenu()
        {
            // Read once and used for the whole frame, so that each beginDisabled is matched by its
            // endDisabled. It covers runs of this handler and those of image_handler.
            bool busy = is_processing;
            if (!busy)
            {
                std::lock_guard<std::mutex> lock(image_handler->processing_mutex);
                busy = image_handler->is_processing;
            }

            if (ImGui::CollapsingHeader(tr("Channels"), ImGuiTreeNodeFlags_DefaultOpen))
                drawChannelMenu(busy);

            const bool preset_applied = renderPresetMenu();
            if (preset_applied)
                needs_update = true;

            if (ImGui::CollapsingHeader(tr("Expression"), ImGuiTreeNodeFlags_DefaultOpen))
            {
                if (busy)
                    style::beginDisabled();
                ImGui::InputTextMultiline("##expression", &expression, ImVec2(ImGui::GetWindowWidth() - 10 * ui_scale, 0));
                if (ImGui::Button(tr("Apply")))
                {
                    channel_number = -1;
                    needs_update = true;
                }
                if (busy)
                    style::endDisabled();
                ImGui::SameLine();
                // The worker gets progress as a plain float pointer, so it is read here through
                // atomic_ref. The bar is drawn after endDisabled and therefore is not greyed out
                // during the run it reports on.
                image_handler->render_failure.drawBar(std::atomic_ref<float>(progress).load(), ImVec2(ImGui::GetContentRegionAvail().x, 0));
            }

            auto clearPresetSelection = [&]() {
                selected_preset = -1;
                has_preset_description = false;
            };
            if (needs_update)
            {
                // A render caused by anything but a preset means that the settings no longer match
                // the chosen preset, so its selection and description are dropped.
                if (!preset_applied)
                    clearPresetSelection();
                asyncProcess();
                needs_update = false;
            }

            if (busy)
                style::beginDisabled();
            image_handler->drawMenu();
            if (busy)
                style::endDisabled();
            // Checked after image_handler->drawMenu so that a change made there in this frame
            // counts. It clears the preset selection but starts no render of the product.
            if (image_handler->config_changed)
                clearPresetSelection();

            if (advanced_mode)
                drawAdvancedMenu();
        }

        void ImageProductHandler::drawMenuBar()
        {
            image_handler->drawMenuBar();
            // The item is disabled as long as handOnWait gives a reason to wait, so a previous
            // image is not passed on after a failed render.
            const bool chosen = widgets::MenuItemTooltip("\xef\x9c\x86", tr("Image To Handler"), nullptr, false, image_handler->handOnWait().empty()); // U+F706
            image_handler->explainHandOnWait(tr("Image To Handler"));
            if (chosen)
            {
                auto copy = std::make_shared<ImageHandler>();
                copy->setConfig(image_handler->getConfig());
                std::shared_ptr<image::Image> source = image_handler->getSourceImage();
                // The new handler gets the source image together with the settings, so the
                // settings are applied once, not on top of an already processed picture. Without a
                // source it receives an empty image.
                image::Image img = source ? *source : image::Image();
                copy->setImage(img);
                copy->image_name = image_handler->image_name;
                // Goes through the forwarding method, so the new handler appears in the tree under
                // image_handler, and false asks for it not to be placed at the front.
                addSubHandler(copy, false);
            }
            if (ImGui::BeginMenu(tr("Handler")))
            {
                if (ImGui::MenuItem(tr("Advanced Mode"), nullptr, advanced_mode))
                    advanced_mode = !advanced_mode;
                ImGui::EndMenu();
            }
        }
    } // namespace handlers
} // namespace corvane
