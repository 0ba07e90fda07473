/*
 * Turns a list of image layers and vector overlays into one map in a chosen projection, and shows
 * that map through an inner image handler. The menu code edits the target settings and asks for a
 * run; do_process then copies those settings, optionally fits them to the layers, reprojects and
 * merges the images, draws the overlays and hands over the finished map. The settings are shared
 * between drawing and processing under projection_ui_mutex, while the progress counters are read
 * without it. A run that fails leaves the previous map in place and records its reason for the
 * menu to show.
 */
#include "handlers/projection/projection_handler.h"

#include "core/error_text.h"
#include "core/exception.h"
#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "db/db_handler.h"
#include "explorer/tree_events.h"
#include "handlers/projection/projection_bounds.h"
#include "handlers/vector/vector_overlay.h"
#include "image/meta.h"
#include "projection/reprojector.h"
#include "widgets/menu_tooltip.h"
#include "widgets/style.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

namespace corvane
{
    namespace handlers
    {
        namespace
        {
            // The perspective's own limit, in metres: ten billion times the Earth's equatorial
            // radius.
            constexpr double HIGHEST_PERSPECTIVE_ALTITUDE = 1e10 * 6378137.0;
        } // namespace

        // Makes the callback that overlays use to find their pixel. It answers (-1, -1) both for a
        // place the projection cannot map and for one outside the image; since accepted pixels are
        // never negative, the two cases cannot be mistaken for a position.
        LayerProjectionFunc mapLayerProjection(std::shared_ptr<projection::Projection> proj)
        {
            // The shared pointer is captured by value, so the projection lives as long as any copy
            // of the callback. The callback takes height before width, and as both are doubles a
            // swapped call would still compile.
            return [proj](double lat, double lon, double height, double width) -> std::pair<double, double> {
                double x, y;
                if (proj->forward(geodetic::geodetic_coords_t(lat, lon, 0, false), x, y, true)) // true: not mapped
                    return {-1, -1};
                // The far edges are excluded: on an image 100 wide, x = 99.9 is kept and x = 100
                // is refused.
                if (x < 0 || x >= width || y < 0 || y >= height)
                    return {-1, -1};
                return {x, y};
            };
        }

        // Gives the reason why a target description can hold no map, or an empty string when it
        // finds none. The first failing check decides the text, so the order of the checks
        // matters. Keys that are missing or not numeric are skipped, which lets do_process pass
        // either a whole description or the two scales alone. The reasons are worded to follow
        // "Error projecting ", as in "Error projecting a map of width 0: ...".
        std::string emptyMapReason(const nlohmann::json &target)
        {
            if (!target.is_object())
                return "";
            auto shown = [](double v) {
                char text[64];
                std::snprintf(text, sizeof(text), "%g", v);
                return std::string(text);
            };
            // Formats with one %s simply leave the second argument unused, which printf allows.
            // Text beyond 511 characters is cut off rather than overflowing the buffer.
            auto said = [](const char *format, const std::string &value, const std::string &second = "") {
                char text[512];
                std::snprintf(text, sizeof(text), format, value.c_str(), second.c_str());
                return std::string(text);
            };
            // Writes value only when it returns true, so v below may be read only after a
            // successful call in the same condition. Integers and floating-point numbers are both
            // accepted.
            auto number = [&](const char *key, double &value) {
                if (!target.contains(key) || !target[key].is_number())
                    return false;
                value = target[key].get<double>();
                return true;
            };
            double v;
            // Written as !(v >= 1) rather than v < 1 so that NaN, for which every ordered
            // comparison is false, is refused too. The same form is used for the scales and the
            // altitude below.
            if (number("width", v) && !(v >= 1))
                return said(tr("a map of width %s: a map needs a width and a height of at least 1 pixel"), shown(v));
            if (number("height", v) && !(v >= 1))
                return said(tr("a map of height %s: a map needs a width and a height of at least 1 pixel"), shown(v));
            const std::string type = target.contains("type") && target["type"].is_string() ? target["type"].get<std::string>() : "";
            // The automatic scales first: in the automatic mode the map's spans and offsets are
            // made from them, and would be named for what the user did not type.
            for (const auto &[key, name] : {std::pair{"scale_x", "scale X"}, std::pair{"scale_y", "scale Y"}})
            {
                if (!number(key, v))
                    continue;
                // Tested before the sign, since an infinite scale is above 0 and would pass the
                // next check.
                if (!std::isfinite(v))
                    return said(tr("a map whose %s is not a number"), tr(name));
                if (!(v > 0))
                    return said(tr("a map at a %s of %s: the scale must be above 0"), tr(name), shown(v));
            }
            // Past the size, which when 0 makes the spans per pixel infinite. Each field is
            // named as the editor shows it for the projection chosen: a UTM map's offset_y is
            // its northing, not a latitude.
            static const std::map<std::string, std::map<std::string, const char *>> field_names = {
                {"equirec",
                 {{"offset_x", "top left longitude"}, {"offset_y", "top left latitude"}, {"scalar_x", "bottom right longitude"}, {"scalar_y", "bottom right latitude"}}},
                {"utm", {{"offset_y", "northing"}, {"scale", "scale"}}},
                {"stereo", {{"center_lon", "centre longitude"}, {"center_lat", "centre latitude"}, {"lon0", "centre longitude"}, {"lat0", "centre latitude"}, {"scale", "scale"}}},
                {"tpers",
                 {{"center_lon", "centre longitude"}, {"center_lat", "centre latitude"}, {"altitude", "altitude"}, {"tilt", "angle"}, {"azimuth", "azimuth"}, {"scale", "scale"}}},
            };
            // An empty table for types without field names. It is a named object of the same map
            // type so that names can bind to either table by reference, without copying one.
            static const std::map<std::string, const char *> unnamed;
            auto of_type = field_names.find(type);
            const auto &names = of_type != field_names.end() ? of_type->second : unnamed;
            // Only floating-point values need the test, as a JSON integer is always finite. An
            // infinite width passes the size check above and is caught here.
            for (auto it = target.begin(); it != target.end(); ++it)
                if (it->is_number_float() && !std::isfinite(it->get<double>()))
                {
                    auto name = names.find(it.key());
                    // The table holds the untranslated words and they are translated here, at each
                    // use. A field without an entry, such as "width", is shown by its own key in
                    // quotes.
                    return said(tr("a map whose %s is not a number"), name != names.end() ? tr(name->second) : "\"" + it.key() + "\"");
                }
            if (type == "equirec")
            {
                // The corners give the offsets and the spans per pixel: corners on one meridian
                // or one parallel give a span of 0.
                if (number("scalar_x", v) && v == 0)
                    return said(tr("a map from longitude %s to the same longitude: its top left and bottom right longitudes must differ"),
                                shown(target.value("offset_x", 0.0)));
                if (number("scalar_y", v) && v == 0)
                    return said(tr("a map from latitude %s to the same latitude: its top left and bottom right latitudes must differ"),
                                shown(target.value("offset_y", 0.0)));
                // No place lies past a pole: a map between two latitudes beyond one holds
                // nothing whatever its layers.
                double top, height;
                if (number("offset_y", top) && number("scalar_y", v) && number("height", height))
                {
                    // The second latitude is the first plus the signed span of all rows. From 95
                    // with -0.01 per pixel, 300 rows end at 92 and the map is refused, while 1000
                    // rows end at 85 and it is kept because part of it lies below the pole. Using
                    // min and max makes the test work for maps running north or south.
                    const double bottom = top + v * height;
                    if (std::min(top, bottom) >= 90 || std::max(top, bottom) <= -90)
                        return said(tr("a map from latitude %s to latitude %s lies beyond a pole: latitudes run from -90 to 90"), shown(top), shown(bottom));
                }
            }
            else if ((type == "utm" || type == "stereo" || type == "tpers") && number("scale", v) && !(v > 0))
                return said(tr("a map at a scale of %s: the scale must be above 0"), shown(v));
            // A perspective from the ground or below it sees nothing; the projection itself
            // would refuse it only with its description and its internal name.
            if (type == "tpers" && number("altitude", v) && !(v > 0))
                return said(tr("a map seen from an altitude of %s: the altitude must be above 0"), shown(v));
            // Nor can it be set up from farther than ten billion Earth radii, where the Earth is
            // less than a point.
            if (type == "tpers" && number("altitude", v) && v > HIGHEST_PERSPECTIVE_ALTITUDE)
            {
                char highest[32];
                // Seven digits show the limit exactly, as 6.378137e+16. The six digits of %g would
                // round it up to 6.37814e+16, a value that is itself refused.
                std::snprintf(highest, sizeof(highest), "%.7g", HIGHEST_PERSPECTIVE_ALTITUDE);
                return said(tr("a map seen from an altitude of %s: the altitude must be at most %s m"), shown(v), highest);
            }
            return "";
        }

        // New handlers start from the settings that the last destroyed one saved under
        // "projection_defaults". Without a database the built-in defaults stay.
        ProjectionHandler::ProjectionHandler()
        {
            tree_icon = "\xef\x9b\xa6"; // U+F6E6
            subhandlers_reorderable = true;
            result_handler.show_overlay_menu = false;
            result_handler.crops_to_explorer = true;
            result_handler.crops_drop_projection = true;
            if (!db)
                return;
            // Any stored value that is not an object, null included, changes nothing, because
            // setConfig returns at once.
            nlohmann::json stored = db->get_user_json("projection_defaults", nullptr);
            try
            {
                setConfig(stored);
            }
            catch (std::exception &e)
            {
                // A stored setting of the wrong form must not make every new projection fail.
                logger->warn("Ignoring the saved projection settings : %s", e.what());
                // setConfig applies the image part before it reads the projection part, so an
                // error in the second can leave the first already applied. Both are reset so that
                // the handler does not start with half of the stored settings.
                result_handler.resetConfig();
                projection_ui = proj::ProjectionConfigUI();
            }
        }

        ProjectionHandler::~ProjectionHandler()
        {
            // The wait comes first, while the members are still whole, and before the settings are
            // read for saving.
            if (processing_thread.joinable())
                processing_thread.join();
            if (db)
            {
                // An exception leaving a destructor would end the program, so a failed save is
                // only logged.
                try
                {
                    db->set_user_json("projection_defaults", getConfig());
                }
                catch (std::exception &e)
                {
                    logger->warn("Could not save the projection settings : %s", e.what());
                }
            }
        }

        nlohmann::json ProjectionHandler::getConfig()
        {
            nlohmann::json config;
            config["image"] = result_handler.getConfig();
            // Taken after the inner handler's settings are read, so the lock covers projection_ui
            // alone.
            std::lock_guard<std::mutex> lock(projection_ui_mutex);
            proj::to_json(config["proj"], projection_ui);
            return config;
        }

        void ProjectionHandler::setConfig(nlohmann::json config)
        {
            if (!config.is_object())
                return;
            if (config.contains("image"))
                result_handler.setConfig(config["image"]);
            if (config.contains("proj"))
            {
                // Parsed into a separate object first: if from_json throws, projection_ui keeps
                // its old value, and the lock is held only for the assignment.
                proj::ProjectionConfigUI fresh;
                proj::from_json(config["proj"], fresh);
                std::lock_guard<std::mutex> lock(projection_ui_mutex);
                projection_ui = fresh;
            }
        }

        void ProjectionHandler::drawMenu()
        {
            // Read once for the whole frame. The run can end while the menu is being drawn, and a
            // second read could then give beginDisabled without its matching endDisabled.
            const bool busy = is_processing;
            if (ImGui::CollapsingHeader(tr("Projection"), ImGuiTreeNodeFlags_DefaultOpen))
            {
                if (busy)
                    style::beginDisabled();
                {
                    // do_process writes the automatic size into projection_ui from its own run, so
                    // the editor must hold the lock while it reads and changes the fields.
                    std::lock_guard<std::mutex> lock(projection_ui_mutex);
                    projection_ui.drawUI();
                }
                if (ImGui::Button(tr("Project")))
                    project_requested = true;
                if (busy)
                {
                    style::endDisabled();
                    ImGui::ProgressBar(runProgress());
                }
                else if (result_handler.render_failure.failed())
                    result_handler.render_failure.drawBar(1.0f, ImVec2(-FLT_MIN, 0));
            }
            // Outside the collapsible section, so a request already set is carried out even when
            // the section is closed.
            if (project_requested)
            {
                asyncProcess();
                project_requested = false;
            }
            result_handler.drawMenu();
        }

        void ProjectionHandler::drawMenuBar()
        {
            try
            {
                renderVectorOverlayMenu(this);
            }
            catch (std::exception &e)
            {
                logger->error("Could not add the overlay : %s", e.what());
            }
            result_handler.drawMenuBar();
            // The answer is kept in a variable so that the explanation can follow its menu item
            // directly, before the choice is acted on.
            const bool chosen = widgets::MenuItemTooltip("\xef\x9c\x86", tr("Image To Handler"), nullptr, false, result_handler.handOnWait().empty()); // U+F706
            result_handler.explainHandOnWait(tr("Image To Handler"));
            if (chosen)
            {
                // Settings, image and name are all set before the event is fired, so whoever
                // receives the new handler gets it complete.
                auto handler = std::make_shared<ImageHandler>();
                handler->setConfig(result_handler.getConfig());
                image::Image map = *result_handler.getSourceImage();
                handler->setImage(map);
                handler->image_name = result_handler.image_name;
                eventBus->fire_event<explorer::ExplorerAddHandlerEvent>({handler, false, false});
            }
        }

        void ProjectionHandler::drawContents(ImVec2 size) { result_handler.drawContents(size); }

        // Progress over all image layers, from 0 to 1: the finished layers plus the current
        // layer's own fraction. With 4 layers, 1 done and the second half way, it is (1 + 0.5) / 4
        // = 0.375. Before any total is known, or with no image layers, it is 0, which also avoids
        // dividing by zero.
        float ProjectionHandler::runProgress()
        {
            const int total = layers_total, done = layers_done;
            if (total <= 0)
                return 0;
            // Once all layers are done, layer_progress still holds the last layer's value and must
            // not be added again. It is a plain float whose address is passed to the reprojection,
            // hence the atomic_ref for reading it here.
            const float current = done < total ? std::clamp(std::atomic_ref<float>(layer_progress).load(), 0.0f, 1.0f) : 0.0f;
            return std::min(1.0f, (done + current) / total);
        }

        // Builds the whole map in local variables and publishes it only at the end, so an
        // exception at any step, including in a single layer, abandons the run without touching
        // the map on view.
        void ProjectionHandler::do_process()
        {
            result_handler.render_failure.clear();
            try
            {
                image::Image output;
                std::vector<std::shared_ptr<Handler>> layers = getAllSubHandlers();
                // A layer's processed image is preferred and its source image is the fallback. The
                // bounds pass and the reprojection pass both use this, so they choose by the same
                // rule.
                auto layer_image = [](ImageHandler &layer) {
                    std::shared_ptr<image::Image> img = layer.getProcessedImage();
                    return img ? img : layer.getSourceImage();
                };

                nlohmann::json cfg;
                bool auto_mode, auto_scale_mode;
                {
                    // The settings are copied under the lock and the slow work uses the copy, so
                    // the editor is not blocked during the run and later edits do not reach this
                    // map.
                    std::lock_guard<std::mutex> lock(projection_ui_mutex);
                    cfg = projection_ui.get_proj();
                    cfg["width"] = projection_ui.image_width;
                    cfg["height"] = projection_ui.image_height;
                    auto_mode = projection_ui.auto_mode;
                    auto_scale_mode = projection_ui.auto_scale_mode;
                }

                const std::string type = cfg.contains("type") && cfg["type"].is_string() ? cfg["type"].get<std::string>() : "";
                bool tuned = false; // by the automatic mode, from the layers' bounds
                // Limited to the two types that tryAutoTuneProjection rewrites; for any other type
                // the automatic mode has no effect here.
                if (auto_mode && (type == "equirec" || type == "stereo"))
                {
                    ProjBounds bounds;
                    // Deliberately inside out, so that the first valid layer replaces all four
                    // values. Layers spanning longitudes -10 to 5 and 0 to 20 then join into -10
                    // to 20.
                    bounds.min_lon = 180, bounds.max_lon = -180, bounds.min_lat = 90, bounds.max_lat = -90;
                    bool any_valid = false;
                    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
                    {
                        // The ID must be checked before the cast below, since static_pointer_cast
                        // does no check at run time.
                        if ((*it)->getID() != "image_handler")
                            continue;
                        std::shared_ptr<image::Image> img = layer_image(*std::static_pointer_cast<ImageHandler>(*it));
                        ProjBounds b = determineProjectionBounds(*img);
                        // Such a layer does not affect the map's extent, but it is still
                        // reprojected onto the map later.
                        if (!b.valid)
                            continue;
                        any_valid = true;
                        bounds.min_lon = std::min(bounds.min_lon, b.min_lon);
                        bounds.max_lon = std::max(bounds.max_lon, b.max_lon);
                        bounds.min_lat = std::min(bounds.min_lat, b.min_lat);
                        bounds.max_lat = std::max(bounds.max_lat, b.max_lat);
                    }
                    logger->trace("Final Bounds are : %f, %f - %f, %f", bounds.min_lon, bounds.min_lat, bounds.max_lon, bounds.max_lat);
                    if (!any_valid)
                    {
                        // Inverted bounds would give negative scales or a 1 x 1 map.
                        logger->warn("%s", tr("No layer has usable bounds: the target projection is used as it is"));
                    }
                    else
                    {
                        tuned = true;
                        bounds.valid = true;
                        // The tuning uses the size when both width and height are present and the
                        // scales otherwise, so erasing one pair is what selects the mode.
                        if (!auto_scale_mode)
                            cfg.erase("scale_x"), cfg.erase("scale_y");
                        else
                        {
                            cfg.erase("width"), cfg.erase("height");
                            // Refused before the map's size is made from them and written
                            // into the editor.
                            const nlohmann::json scales = {{"scale_x", cfg.value("scale_x", 0.0)}, {"scale_y", cfg.value("scale_y", 0.0)}};
                            // With no type and no size in the description, only the scale checks
                            // can apply. A missing scale was read as 0 above and is therefore
                            // refused.
                            if (const std::string bad = emptyMapReason(scales); !bad.empty())
                                throw TESSARY_ERROR(bad);
                        }
                        tryAutoTuneProjection(bounds, cfg);
                        // Locked again only to write back the size, so the editor shows the
                        // dimensions that the map is made with.
                        std::lock_guard<std::mutex> lock(projection_ui_mutex);
                        if (cfg.contains("width"))
                            projection_ui.image_width = cfg["width"].get<int>();
                        if (cfg.contains("height"))
                            projection_ui.image_height = cfg["height"].get<int>();
                    }
                    logger->debug("\n%s", cfg.dump(4).c_str());
                }
                // The automatic scales make the map only through the automatic mode: otherwise
                // they are not the map's, and neither refuse nor name anything.
                if (!tuned)
                    cfg.erase("scale_x"), cfg.erase("scale_y");

                // A target that can hold nothing is refused, so the previous map stays in view
                // (said to be the previous one) instead of a blank one that looks like a result.
                if (const std::string empty = emptyMapReason(cfg); !empty.empty())
                    throw TESSARY_ERROR(empty);

                std::vector<image::Image> results;
                // Reset before the new total is stored, so the progress bar does not compare the
                // previous run's finished count with this run's total.
                layers_done = 0;
                // Counts by the same ID that the reprojection loop tests, so layers_done reaches
                // layers_total exactly.
                layers_total = (int)std::count_if(layers.begin(), layers.end(), [](auto &l) { return l->getID() == "image_handler"; });
                // The map is made of image layers: without one the run can only give an empty map,
                // and overlays have no map to be drawn on, so a run of overlays alone fails with
                // that reason (the previous map stays) rather than with the overlays' own error.
                if (layers_total == 0)
                {
                    const char *nothing = tr("Nothing to project: add an image to this projection first, with \"Add to projection\" in the image's menu bar");
                    // With neither images nor overlays the run goes on after a warning, and the
                    // empty output becomes the result.
                    if (std::any_of(layers.begin(), layers.end(), [](auto &l) { return l->getID() == "shapefile_handler"; }))
                        throw TESSARY_ERROR(nothing);
                    logger->warn("%s", nothing);
                }
                // Walked from the end of the list, so its first layer is reprojected last and
                // drawn on top. A list of A, B, C gives results C, B, A, and A covers the others.
                for (auto it = layers.rbegin(); it != layers.rend(); ++it)
                {
                    if ((*it)->getID() != "image_handler")
                        continue;
                    logger->debug("Drawing IMAGE!");
                    logger->trace("Proj : \n%s\n", cfg.dump(4).c_str());
                    // A copy: the reprojection writes the size into the description, and the
                    // layer's published image is shared with its view and save threads.
                    image::Image layer = *layer_image(*std::static_pointer_cast<ImageHandler>(*it));
                    std::atomic_ref<float>(layer_progress).store(0);
                    results.push_back(projection::reprojectImage(layer, cfg, &layer_progress));
                    layers_done++;
                    logger->debug("DONE REPROJECTING!");
                }

                if (!results.empty())
                {
                    // Depth and size come from the first result, which is the last image layer in
                    // the list. Every result was made from the same cfg. Four channels leave room
                    // for the transparency used in the merge.
                    output.init(results[0].depth(), results[0].width(), results[0].height(), 4);
                    // The overlays below read their projection from this metadata, so it must be
                    // set before they are drawn.
                    if (image::has_metadata_proj_cfg(results[0]))
                        image::set_metadata_proj_cfg(output, image::get_metadata_proj_cfg(results[0]));
                    for (size_t i = 0; i < results.size(); i++)
                    {
                        logger->trace("Draw %d", (int)i);
                        output.draw_image_alpha(results[i], 0, 0);
                    }
                }

                // Overlays come after the merge and so lie above every image, whatever their place
                // in the list; among themselves, the first in the list is drawn last. An output
                // image exists here, because overlays without any image layer were refused above.
                for (auto it = layers.rbegin(); it != layers.rend(); ++it)
                {
                    if ((*it)->getID() != "shapefile_handler")
                        continue;
                    logger->debug("Drawing OVERLAY!");
                    // Taken from the finished map rather than from cfg, so that overlays match the
                    // image they are drawn on. A null description becomes an object when the first
                    // key is assigned.
                    nlohmann::json description = image::has_metadata_proj_cfg(output) ? image::get_metadata_proj_cfg(output) : nlohmann::json();
                    description["width"] = output.width();
                    description["height"] = output.height();
                    auto proj = std::make_shared<projection::Projection>();
                    proj->from_json(description);
                    proj->init(true, false);
                    std::static_pointer_cast<ShapefileHandler>(*it)->draw_to_image(output, mapLayerProjection(proj));
                }

                // Reached only when every layer and overlay has succeeded.
                result_handler.setImage(output);
                result_handler.image_name = display_name + tr(" Image");
            }
            catch (std::exception &e)
            {
                logger->error(tr("Error projecting %s"), e.what());
                // The log line above keeps the full error text, while the message for the menu
                // goes through withoutSourcePosition first. drawMenu shows it once the run is no
                // longer busy, and the next run clears it at its start.
                result_handler.render_failure.set(tr("Error projecting %s"), withoutSourcePosition(e.what()));
            }
        }
    } // namespace handlers
} // namespace corvane
