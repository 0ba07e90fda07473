// The image handler's view, side menu and menu bar, and the hover read-out and crop actions
// the view calls back.

#include "handlers/image/image_handler.h"

#include "core/config.h"
#include "core/error_text.h"
#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "explorer/tree_events.h"
#include "handlers/image/image_handler_maths.h"
#include "handlers/projection/projection_handler.h"
#include "handlers/vector/vector_overlay.h"
#include "image/meta.h"
#include "widgets/controls.h"
#include "widgets/file_select.h"
#include "widgets/menu_tooltip.h"
#include "widgets/style.h"

#include <imgui_internal.h>

#include <algorithm>
#include <filesystem>

namespace corvane
{
    namespace handlers
    {
        // The returned pointer keeps its image alive even if a run publishes another one
        // meanwhile. Two calls can therefore return different images, so code that needs matching
        // sizes and samples calls this once and keeps the pointer.
        std::shared_ptr<image::Image> ImageHandler::shownImage() const
        {
            std::shared_ptr<image::Image> img = getProcessedImage();
            return img ? img : getSourceImage();
        }

        // The text doubles as a flag: the menu entries are enabled when it is empty. The missing
        // image is tested first, so a first render that failed reports that there is no image yet
        // rather than speaking of a previous one.
        std::string ImageHandler::handOnWait()
        {
            if (shownImage()->size() == 0)
                return tr("Waits for a render that gives an image: there is none yet.");
            if (render_failure.failed())
                return tr("Waits for a render that succeeds: the image shown is the previous one.");
            return "";
        }

        // ImGui's hover test refers to the last item submitted, so this has to be called directly
        // after the menu entry, before anything else is drawn. The entry is disabled whenever
        // there is a reason to show, and a plain hover test would then answer false, hence the
        // flag.
        void ImageHandler::explainHandOnWait(const char *tooltip)
        {
            if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                return;
            const std::string why = handOnWait();
            if (why.empty())
                return;
            ImGui::BeginTooltip();
            ImGui::TextUnformatted(tooltip);
            // Wrapped: a line as long as the display is wide at a large scale would be cut.
            ImGui::PushTextWrapPos(ImGui::GetFontSize() * 25.0f);
            ImGui::TextUnformatted(why.c_str());
            ImGui::PopTextWrapPos();
            ImGui::EndTooltip();
        }

        void ImageHandler::drawContents(ImVec2 size)
        {
            // The notice takes the available size and hands back the size the image view is then
            // given.
            size = render_failure.drawNotice(size, shownImage()->size() > 0);
            if (ImGui::BeginChild("ContentChild", size, false, ImGuiWindowFlags_NoScrollbar))
            {
                // Reading and clearing the flag is one atomic step. If a run publishes another
                // image while the view is copying this one, the flag is set again and the next
                // frame picks it up; clearing it after the copy would lose that update.
                if (image_updated.exchange(false))
                {
                    // A published image is never changed afterwards, so the view copies it
                    // without `image_mutex`: the hover readout takes that lock inside the
                    // view's own, and the two must not be taken in both orders.
                    std::shared_ptr<image::Image> img = shownImage();
                    image_view.update(*img);
                    image_view.mouseCallback = [this](int x, int y) { hoverReadout(x, y); };
                }
                image_view.draw(ImVec2(ImGui::GetWindowWidth(), ImGui::GetWindowHeight() + 14 * ui_scale));
            }
            // ImGui wants EndChild even when BeginChild returned false, whereas EndPopup and
            // EndListBox below are called only after a successful begin.
            ImGui::EndChild();
            if (filter_editor)
                drawFilterConfigPopup();
        }

        void ImageHandler::drawFilterConfigPopup()
        {
            // Called on each frame while filter_editor is set, so that pointer, not ImGui, decides
            // whether the popup is open. Both buttons must reset it as well as close the popup, or
            // the next frame would open it again.
            ImGui::OpenPopup(tr("Filter Config"));
            if (!ImGui::BeginPopupModal(tr("Filter Config"), nullptr, ImGuiWindowFlags_AlwaysAutoResize))
                return;
            filter_editor->draw();
            // The chain must not change under a run that reads it: Apply waits for the run.
            const bool busy = is_processing;
            // The state is read once into `busy`. A run can end on its own thread between the two
            // tests, and reading is_processing again could leave beginDisabled and endDisabled
            // unpaired.
            if (busy)
                style::beginDisabled();
            if (ImGui::Button(tr("Apply")) && !busy)
            {
                // A new entry takes its filter id from the editor, where drawMenuBar stored it. An
                // edited entry keeps its id, its enabled state and its place in the chain, and
                // gets new parameters.
                if (filter_editor_index == -1)
                {
                    ActiveFilter entry;
                    entry.params = filter_editor->get();
                    filter_chain.emplace_back(filter_editor->filter_id, entry);
                }
                else if (filter_editor_index < (int)filter_chain.size())
                    filter_chain[filter_editor_index].second.params = filter_editor->get();
                filter_editor.reset();
                ImGui::CloseCurrentPopup();
                asyncProcess();
            }
            if (busy)
                style::endDisabled();
            ImGui::SameLine();
            if (ImGui::Button(tr("Cancel")))
            {
                filter_editor.reset();
                ImGui::CloseCurrentPopup();
            }
            ImGui::EndPopup();
        }

        // Fills one tooltip from two coordinate systems: the samples are read at the shown pixel,
        // while the position and the callback use the source pixel that shownToSourcePixel finds.
        // Every way out has to pass EndTooltip.
        void ImageHandler::hoverReadout(int x, int y)
        {
            std::shared_ptr<image::Image> img = shownImage();
            ImGui::BeginTooltip();

            projection::Projection proj;
            bool proj_valid, calib_valid;
            std::string unit;
            double scale = 0, offset = 0;
            std::vector<float> column_map;
            {
                // The values are copied under the lock and used after it is released, so the
                // drawing, the inverse projection and the owner's callback do not hold up a run
                // that needs image_mutex.
                std::lock_guard<std::mutex> lock(image_mutex);
                proj_valid = has_projection;
                if (proj_valid)
                    proj = projection;
                calib_valid = has_calibration;
                if (calib_valid)
                    unit = calibration_unit, scale = calibration_scale, offset = calibration_offset;
                column_map = corrected_to_raw_x;
            }

            const int W = (int)img->width(), H = (int)img->height();
            // get() is reached only for pixels on the image; the loop condition tests `inside`
            // before each read.
            const bool inside = x >= 0 && y >= 0 && x < W && y < H;
            for (int c = 0; inside && c < img->channels(); c++)
            {
                // The second figure is the fraction of full scale: sample 128 of an 8-bit image,
                // maxval 255, reads 0.501961. Channels are numbered from 1 for the reader.
                const int sample = img->get(c, x, y);
                ImGui::Text(tr("Raw %d : %d F %f"), c + 1, sample, (double)sample / img->maxval());
            }
            // There is one scale and one offset for the whole image, so a calibrated value is
            // shown for single-channel images only.
            if (img->channels() == 1 && calib_valid && inside)
                ImGui::Text(tr("Unit : %f %s"), calibratedValue(img->get(0, x, y), img->maxval(), scale, offset), unit.c_str());

            // W and H are the size after rotation, as the inverse formulas expect. The projection
            // describes the source image, so the rotation and the column correction both have to
            // be undone before it is asked for a position.
            auto source = shownToSourcePixel(x, y, rotation, W, H, column_map);
            if (!source)
            {
                // The column lies outside the correction map, so there is no source pixel to
                // locate or to pass to the callback.
                ImGui::TextUnformatted(tr("Error in geo-correction!"));
                ImGui::EndTooltip();
                return;
            }
            if (proj_valid)
            {
                geodetic::geodetic_coords_t pos;
                bool ok = false;
                // An exception is turned into the same invalid reading as a failed inverse.
                // Letting it out would skip EndTooltip and leave ImGui's window stack unbalanced.
                try
                {
                    ok = !proj.inverse(source->first, source->second, pos, nullptr, true); // false: mapped
                }
                catch (std::exception &)
                {
                    ok = false;
                }
                if (!ok)
                {
                    ImGui::TextUnformatted(tr("Lat : Invalid!"));
                    ImGui::TextUnformatted(tr("Lon : Invalid!"));
                }
                else
                {
                    ImGui::Text(tr("Lat : %f"), pos.lat);
                    ImGui::Text(tr("Lon : %f"), pos.lon);
                }
            }
            // Called while the tooltip is still open, so the owner can add lines of its own to it.
            // It also runs when the position is invalid, and the coordinates are truncated but not
            // checked against the image's bounds.
            additionalMouseCallback((int)source->first, (int)source->second);
            ImGui::EndTooltip();
        }

        void ImageHandler::cropAction(int x0, int y0, int x1, int y1)
        {
            // A save sets is_processing too, so this also refuses a crop while an image is being
            // saved.
            if (is_processing)
            {
                logger->error("%s", tr("Cannot crop while processing!"));
                return;
            }
            // A crop chosen before the render failed ends on the previous image: its piece
            // would be handed on as if it were the result asked for.
            try
            {
                // Throws when the last render failed; the message is logged and no handler is
                // created.
                render_failure.requireCurrentImage(tr("Not cropped"));
            }
            catch (std::exception &e)
            {
                logger->error("%s", withoutSourcePosition(e.what()).c_str());
                return;
            }
            // Must come before the clamping and the description, which both rely on the order: a
            // drag from (50, 40) to (10, 5) becomes (10, 5) to (50, 40).
            orderCropCorners(x0, y0, x1, y1);
            std::shared_ptr<image::Image> img = shownImage();
            logger->debug("CROPPING %d %d, %d %d, %d %d", x0, y0, x1, y1, (int)img->width(), (int)img->height());
            // The corners held to the image, so the georeference describes what is kept.
            x0 = std::clamp(x0, 0, (int)img->width()), x1 = std::clamp(x1, 0, (int)img->width());
            // The upper limit is the height itself, not the last row, because the end corner is
            // exclusive. A selection entirely below an image 100 high ends as y0 = y1 = 100, an
            // empty crop that the next test reports.
            y0 = std::clamp(y0, 0, (int)img->height()), y1 = std::clamp(y1, 0, (int)img->height());
            image::Image crop = img->crop_to(x0, y0, x1, y1);
            if (crop.size() == 0)
            {
                logger->error("%s", tr("Nothing to crop: the selection lies outside the image!"));
                return;
            }
            if (image::has_metadata_proj_cfg(*img))
            {
                // The description locates pixels of the unrotated, uncorrected image: a crop of
                // a rotated or corrected view cannot carry it as it is.
                bool reshaped;
                {
                    // The column map is shared with the runs, so it is looked at under the same
                    // lock that hoverReadout takes.
                    std::lock_guard<std::mutex> lock(image_mutex);
                    reshaped = rotation != 0 || !corrected_to_raw_x.empty();
                }
                if (reshaped)
                    logger->warn("%s", tr("The crop of a rotated or geo-corrected image has no georeference"));
                else
                {
                    // A stored transform2 without numeric bx and by makes
                    // cropProjectionDescription throw. The crop is still delivered then, with a
                    // warning about its georeference.
                    try
                    {
                        image::set_metadata_proj_cfg(crop, cropProjectionDescription(image::get_metadata_proj_cfg(*img), x0, y0, x1, y1));
                    }
                    catch (std::exception &e)
                    {
                        logger->warn("The crop has no georeference : %s", e.what());
                    }
                }
            }
            geo_correct = false;
            if (crops_drop_projection && image::has_metadata_proj_cfg(crop))
            {
                // The metadata is read, stripped of the projection entry and written back, so the
                // crop's other metadata stays.
                nlohmann::json metadata = image::get_metadata(crop);
                metadata.erase("proj_cfg");
                image::set_metadata(crop, metadata);
            }

            auto handler = std::make_shared<ImageHandler>(crop);
            handler->image_name = image_name + tr(" Crop");
            // The new handler is either sent to the explorer in an event or placed below this one
            // and then selected.
            if (crops_to_explorer)
                eventBus->fire_event<explorer::ExplorerAddHandlerEvent>({handler, true, false});
            else
            {
                addSubHandler(handler);
                eventBus->fire_event<explorer::ExplorerSelectHandlerEvent>({handler});
            }
        }

        void ImageHandler::drawMenu()
        {
            // One reading serves the whole menu, including the filter list, so each beginDisabled
            // meets its endDisabled even if a run ends halfway through the frame.
            const bool busy = is_processing;
            if (ImGui::CollapsingHeader(tr("Image")))
            {
                if (busy)
                    style::beginDisabled();
                bool changed = false;
                const std::pair<int, const char *> angles[] = {{0, "Rotate 0°"}, {90, "Rotate 90°"}, {180, "Rotate 180°"}, {270, "Rotate 270°"}};
                for (auto &[angle, label] : angles)
                    if (ImGui::RadioButton(tr(label), rotation == angle))
                        rotation = angle, changed = true;

                bool proj_valid, calib_valid;
                std::string unit;
                double cmin, cmax;
                {
                    // Copied under the lock, then drawn without it.
                    std::lock_guard<std::mutex> lock(image_mutex);
                    proj_valid = has_projection, calib_valid = has_calibration;
                    unit = calibration_unit, cmin = calibration_min, cmax = calibration_max;
                }
                // The |= operator always evaluates its right side, so the checkbox is drawn even
                // in the frame where an angle was clicked; with || it would vanish for that frame.
                if (proj_valid)
                    changed |= ImGui::Checkbox(tr("Geo Correct"), &geo_correct);
                if (busy)
                    style::endDisabled();
                if (calib_valid)
                {
                    ImGui::Text(tr("Calibration Unit %s"), unit.c_str());
                    ImGui::Text(tr("Calibration Min %f"), cmin);
                    ImGui::Text(tr("Calibration Max %f"), cmax);
                }
                if (changed)
                {
                    if (saving)
                        logger->error("%s", tr("Please wait for saving to end first!"));
                    else
                        asyncProcess();
                }
                // Assigned anew on each frame in which this header is open, so an owner that wants
                // to see the change has to look before the next such draw.
                config_changed = changed;
            }

            if (ImGui::CollapsingHeader(tr("Filters"), ImGuiTreeNodeFlags_DefaultOpen))
                drawFilterList(busy);
        }

        // Draws one row per chain entry: progress bar, configure, remove, up, down, on/off and
        // name. The buttons edit filter_chain directly while the loop walks it, which is why a
        // removal ends the loop. A change to the chain starts a run at once, except the configure
        // button, which leaves that to the popup's Apply.
        void ImageHandler::drawFilterList(bool busy)
        {
            if (busy)
                style::beginDisabled();
            if (!ImGui::BeginListBox("##filterscombo", ImVec2(ImGui::GetContentRegionAvail().x, 0)))
            {
                // BeginListBox returned false, so EndListBox must not be called, but the disabled
                // state opened above still has to be closed.
                if (busy)
                    style::endDisabled();
                return;
            }
            for (int i = 0; i < (int)filter_chain.size(); i++)
            {
                auto &[id, entry] = filter_chain[i];
                // A stored chain can name a filter the registry does not have. Its row stays, with
                // an empty name and no editor, and can still be moved, switched off or removed.
                auto record = filter_registry.find(id);
                const bool known = record != filter_registry.end();
                const std::string name = known ? record->second.name : "";

                // The rows use the same icons as button labels; the index in the ID stack keeps
                // ImGui from taking them for one and the same button.
                ImGui::PushID(i);
                ImGui::BeginGroup();

                const ImVec2 p = ImGui::GetCursorScreenPos();
                const float h = ImGui::CalcTextSize(name.c_str()).y, aw = ImGui::GetContentRegionAvail().x;
                const float progress = std::atomic_ref<float>(entry.progress).load();
                // A thin strip near the foot of the row, a tenth of the text height: with h = 20
                // and ui_scale 1 it runs from 23 to 25 below the cursor. It is drawn before the
                // buttons and so lies beneath them.
                const float y0 = p.y + 0.9f * h + 5 * ui_scale, y1 = p.y + h + 5 * ui_scale;
                const ImU32 fill = ImGui::GetColorU32(ImGuiCol_PlotHistogram);
                // A fraction fills from the left, 0.25 of a row 400 wide being 100. A finished
                // filter, at 1, keeps its full bar, and an idle one, at 0, gets none.
                if (progress > 0)
                    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x, y0), ImVec2(p.x + aw * progress, y1), fill);
                else if (progress == -1)
                {
                    // The block moves 100 units a second and starts over at the row's width: on a
                    // row 300 wide, at 7.5 seconds, 750 mod 300 puts it at 150. The width test
                    // avoids fmod by zero, which gives NaN.
                    const float t = aw > 0 ? std::fmod((float)ImGui::GetTime() * 100, aw) : 0;
                    ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(p.x + t, y0), ImVec2(p.x + t + 0.1f * aw, y1), fill);
                }

                bool removed = false;
                // `known` is tested first because `record` is the end iterator for an unknown
                // filter and must not be dereferenced.
                const bool editable = known && record->second.has_config;
                if (!editable)
                    style::beginDisabled();
                // The button is drawn on every row to keep the columns aligned, and a click counts
                // only when the filter has something to edit.
                if (widgets::VerySmallButton("\xef\x82\x85") && editable) // U+F085
                {
                    filter_editor = record->second.configMenuGetter();
                    // The getter may return nothing; the popup then stays closed, as drawContents
                    // opens it only while an editor is set.
                    if (filter_editor)
                    {
                        try
                        {
                            filter_editor->set(entry.params);
                        }
                        catch (std::exception &e)
                        {
                            // Stored parameters that do not fit open the editor at its defaults.
                            logger->error("Invalid parameters for filter %s : %s", id.c_str(), e.what());
                            filter_editor = record->second.configMenuGetter();
                        }
                        // An index of 0 or more makes Apply replace this entry's parameters. That
                        // path does not read the editor's filter_id, so it is not set here.
                        filter_editor_index = i;
                    }
                }
                if (!editable)
                    style::endDisabled();
                const bool has_params = !entry.params.is_null() && !entry.params.empty();
                // Still refers to the configure button, the last item drawn, so it has to stay
                // ahead of the remove button. The text goes through "%s" because the JSON may
                // contain percent signs.
                if (has_params && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                    ImGui::SetTooltip("%s", entry.params.dump(4).c_str());

                ImGui::SameLine();
                if (widgets::VerySmallButton("\xef\x87\xb8")) // U+F1F8
                {
                    // From here on `entry` and `id` no longer refer to this row's filter. The flag
                    // keeps the rest of the row from touching them or indexing past the end.
                    filter_chain.erase(filter_chain.begin() + i);
                    asyncProcess();
                    removed = true;
                }
                if (!removed)
                {
                    ImGui::SameLine();
                    if (i == 0)
                        style::beginDisabled();
                    if (widgets::VerySmallButton("\xef\x81\xa2") && i > 0) // U+F062
                    {
                        // The whole pair moves, so parameters, enabled state and progress stay
                        // with their filter. In a chain A, B, C, moving C up gives A, C, B.
                        std::swap(filter_chain[i - 1], filter_chain[i]);
                        asyncProcess();
                    }
                    if (i == 0)
                        style::endDisabled();
                    ImGui::SameLine();
                    // Fixed before the button is drawn, so that both style calls agree. It also
                    // guards the swap, which would otherwise reach past the end.
                    const bool last = i + 1 >= (int)filter_chain.size();
                    if (last)
                        style::beginDisabled();
                    if (widgets::VerySmallButton("\xef\x81\xa3") && !last) // U+F063
                    {
                        std::swap(filter_chain[i], filter_chain[i + 1]);
                        asyncProcess();
                    }
                    if (last)
                        style::endDisabled();
                    ImGui::SameLine();
                    auto &current = filter_chain[i].second;
                    // Switching a filter off keeps its entry and parameters in the chain, so it
                    // can be switched on again unchanged.
                    if (widgets::VerySmallButton(current.enabled ? "\xef\x81\xae" : "\xef\x81\xb0")) // U+F06E / U+F070
                    {
                        current.enabled = !current.enabled;
                        asyncProcess();
                    }
                    ImGui::SameLine();
                    ImGui::Text("%s", name.c_str());
                }
                ImGui::EndGroup();
                ImGui::PopID();
                ImGui::Separator();
                // The group and the ID are closed by now, so leaving is balanced. The rows after
                // the removed one are drawn again in the next frame, with their new indices.
                if (removed)
                    break;
            }
            ImGui::EndListBox();
            if (busy)
                style::endDisabled();
        }

        void ImageHandler::drawSaveMenu()
        {
            // The tooltip below explains only the handOnWait() reason; during a run or a save the
            // entry is just unavailable.
            const bool disabled = is_processing || saving || !handOnWait().empty();
            const bool chosen = widgets::MenuItemTooltip("\xee\xad\x8b", tr("Save Image"), nullptr, false, !disabled); // U+EB4B
            explainHandOnWait(tr("Save Image"));
            if (!chosen)
                return;
            // A finished thread stays joinable until it is joined, and assigning a new one over it
            // would end the program. The wait is short, since the entry is disabled until the
            // previous save has cleared its flags.
            if (save_thread.joinable())
                save_thread.join();
            {
                // The handler counts as processing for the whole save, dialog included, which
                // holds off crops and the popup's Apply. is_processing is set before `saving` and
                // cleared after it, so it covers the entire time `saving` is true.
                std::lock_guard<std::mutex> lock(processing_mutex);
                is_processing = true;
            }
            saving = true;
            // The thread works on this handler through `this`, so it has to be joined before the
            // handler is destroyed.
            save_thread = std::thread([this]() {
                // An exception that left the thread function would end the program, and one that
                // skipped the lines after the catch would leave the handler marked as busy for
                // good.
                try
                {
                    std::string format = "png";
                    {
                        // The settings lock is released at the end of this block, before the
                        // dialog opens, since the dialog can stay open as long as the user likes.
                        auto lock = corvane_cfg.lockForRead();
                        const nlohmann::ordered_json &cfg = corvane_cfg.main_cfg;
                        auto general = cfg.find("corvane_general");
                        // Each level is checked first: the settings are const here, and the JSON
                        // library's const operator[] must not be used with a missing key. Without
                        // a usable value the format stays "png".
                        if (general != cfg.end() && general->contains("image_format") && (*general)["image_format"].contains("value") &&
                            !(*general)["image_format"]["value"].is_null())
                            format = (*general)["image_format"]["value"].get<std::string>();
                    }
                    // Holding the pointer keeps this image alive until the file is written,
                    // whatever is published meanwhile.
                    std::shared_ptr<image::Image> img = shownImage();
                    std::string path = save_image_dialog(getSaneName(), saveDirectory(), tr("Save Image"), img.get(), &format);
                    if (path.empty())
                        logger->info("%s", tr("Save cancelled"));
                    else
                        logger->info(tr("Saved current image at %s"), path.c_str());
                }
                catch (std::exception &e)
                {
                    logger->error("Could not save the image : %s", e.what());
                }
                saving = false;
                std::lock_guard<std::mutex> lock(processing_mutex);
                is_processing = false;
            });
        }

        std::string ImageHandler::saveDirectory()
        {
            std::string directory;
            // A setting that cannot be read is not fatal: the warning is logged and the empty
            // string moves on to the next choice.
            try
            {
                directory = corvane_cfg.getValueFromCorvaneDirectories<std::string>("default_image_output_directory");
            }
            catch (std::exception &e)
            {
                logger->warn("No default image directory : %s", e.what());
            }
            // An empty setting would make the dialog start at "/" (the folder joined with "/").
            if (directory.empty())
                directory = source_directory;
            if (directory.empty())
            {
                std::error_code ec;
                // The error_code form does not throw; if the working folder cannot be determined,
                // the result is an empty string.
                directory = std::filesystem::current_path(ec).string();
            }
            // "/data/out//" becomes "/data/out", while the root "/" is kept by the length test.
            while (directory.size() > 1 && directory.back() == '/')
                directory.pop_back();
            return directory;
        }

        void ImageHandler::drawAddToProjectionMenu()
        {
            const bool open = widgets::BeginMenuTooltip("\xef\x92\x84", tr("Add to projection"), handOnWait().empty()); // U+F484
            if (!open)
            {
                // BeginMenuTooltip also returns false for an enabled menu that is merely closed;
                // explainHandOnWait then finds no reason and draws nothing.
                explainHandOnWait(tr("Add to projection"));
                return;
            }
            std::vector<std::shared_ptr<Handler>> projections;
            // The list is read straight after this call, so whoever answers the event has to fill
            // it before fire_event returns.
            eventBus->fire_event<explorer::GetAllOfTypeEvent>({"projection_handler", projections});
            // Each layer is a new handler built from the image shown, filters included. Being a
            // lambda, it builds one only on a click, not on each frame the menu is open.
            auto layer_copy = [this]() {
                std::shared_ptr<image::Image> img = shownImage();
                return std::make_shared<ImageHandler>(*img, getName());
            };
            for (size_t i = 0; i < projections.size(); i++)
            {
                // The number tells projections of the same name apart, as in "Map (1)" and "Map
                // (2)", and also keeps their ImGui IDs distinct. ImGui does not display what
                // follows "##".
                const std::string label = projections[i]->getName() + " (" + std::to_string(i + 1) + ")##addtoproj";
                if (ImGui::MenuItem(label.c_str()))
                    projections[i]->addSubHandler(layer_copy(), true);
            }
            ImGui::Separator();
            if (ImGui::MenuItem(tr("New Projection")))
            {
                auto projection_handler = std::make_shared<ProjectionHandler>();
                // The qualified name calls the base class's function directly, so an override in
                // ProjectionHandler would not run. The layer is attached before the explorer
                // receives the projection.
                projection_handler->Handler::addSubHandler(layer_copy(), true);
                eventBus->fire_event<explorer::ExplorerAddHandlerEvent>({projection_handler, false, false});
            }
            ImGui::EndMenu();
        }

        void ImageHandler::drawMenuBar()
        {
            drawSaveMenu();
            if (show_overlay_menu)
            {
                try
                {
                    // A true result starts a run, because overlays are drawn into the processed
                    // image and not over the view.
                    if (renderVectorOverlayMenu(this))
                        asyncProcess();
                }
                catch (std::exception &e)
                {
                    logger->error("Could not add the overlay : %s", e.what());
                }
            }
            if (widgets::MenuItemTooltip("\xef\x80\x9e", tr("Refresh (Image Only)"))) // U+F01E
                asyncProcess();
            // This entry and the next three only raise a flag on the view; none of them changes
            // the image or starts a run.
            if (widgets::MenuItemTooltip("\xee\xae\x81", tr("Zoom In"))) // U+EB81
                image_view.zoomInRequested = true;
            if (widgets::MenuItemTooltip("\xee\xae\x82", tr("Zoom Out"))) // U+EB82
                image_view.zoomOutRequested = true;
            if (widgets::MenuItemTooltip("\xef\x9a\x9e", tr("Fit"))) // U+F69E
                image_view.fitRequested = true;
            // The flag also serves as the entry's tick mark, so the entry shows as selected while
            // a crop is pending.
            if (widgets::MenuItemTooltip("\xef\x9a\x9d", tr("Crop"), nullptr, image_view.cropRequested, handOnWait().empty())) // U+F69D
                image_view.cropRequested = true;
            explainHandOnWait(tr("Crop"));

            bool proj_valid;
            {
                std::lock_guard<std::mutex> lock(image_mutex);
                proj_valid = has_projection;
            }
            if (proj_valid)
            {
                // The projection describes the unrotated image, so a layer made from a rotated
                // view would be placed wrongly; the entry is greyed out until the rotation is back
                // at 0.
                const bool rotated = rotation != 0;
                if (rotated)
                    style::beginDisabled();
                drawAddToProjectionMenu();
                if (rotated)
                    style::endDisabled();
            }

            // Unavailable during a run because a click below can append to the chain that the run
            // reads.
            if (widgets::BeginMenuTooltip("\xef\x83\x83", tr("Filters"), !is_processing)) // U+F0C3
            {
                for (auto &[id, filter] : filter_registry)
                {
                    if (!ImGui::MenuItem(filter.name.c_str()))
                        continue;
                    // Two ways to add a filter: with an editor, the popup opens and the entry
                    // joins the chain on Apply, so Cancel leaves the chain as it was; without one,
                    // the entry is appended with null parameters and a run starts at once.
                    std::shared_ptr<ImageFilterConfigurator> editor = filter.configMenuGetter();
                    if (editor)
                    {
                        // Apply takes the new entry's id from here, so it has to be set before the
                        // popup is used.
                        editor->filter_id = id;
                        filter_editor_index = -1;
                        filter_editor = editor;
                    }
                    else
                    {
                        ActiveFilter entry;
                        filter_chain.emplace_back(id, entry);
                        asyncProcess();
                    }
                }
                ImGui::EndMenu();
            }
        }
    } // namespace handlers
} // namespace corvane
