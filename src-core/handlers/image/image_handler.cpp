/*
 * Keeps a source image and derives from it the processed image, the projection and calibration for
 * readouts, and texts saying why a result is not what was asked for. do_process runs the steps in
 * a fixed order: filters, geometric correction, rotation, overlays, then readouts. The two images
 * are shared pointers swapped atomically, run_mutex lets one run proceed at a time, and
 * image_mutex guards the readouts and fault texts. setConfig and resetConfig only change state, so
 * do_process has to run afterwards for the picture to follow; setImage runs it itself.
 */
#include "handlers/image/image_handler.h"

#include "handlers/image/image_handler_maths.h"
#include "handlers/vector/shapefile_handler.h"

#include "core/config.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "image/processing/align.h"
#include "image/processing/scanner_geometry.h"
#include "utils/strings.h"

#include <cstdio>

namespace corvane
{
    namespace handlers
    {
        // Reads a chain written as an array of [id, parameters] pairs, such as [["invert", null],
        // ["equalize", {"per_channel": true}]]. Ids are not checked against the registry here;
        // do_process reports unknown ones.
        void from_json(const nlohmann::json &j, std::vector<std::pair<std::string, ActiveFilter>> &chain)
        {
            std::vector<std::pair<std::string, ActiveFilter>> parsed;
            parsed.reserve(j.get<std::vector<nlohmann::json>>().size()); // "type must be array" for anything else
            for (auto &element : j)
            {
                // The conversion is called only for its exception. Without it, an object or a
                // number in the list would fail at the index access below with a less direct
                // message.
                if (!element.is_array())
                    element.get<std::vector<nlohmann::json>>(); // throws the type error naming it
                ActiveFilter entry;
                // A pair with fewer than two elements throws out of range, and elements after the
                // second are ignored.
                std::string id = element.at(0).get<std::string>();
                entry.params = element.at(1);
                parsed.emplace_back(id, entry);
            }
            // The caller's chain is replaced only once the whole list was read, so any throw above
            // leaves the old chain complete. setConfig depends on this.
            chain = std::move(parsed);
        }

        // An empty problem means there is no projection at all; otherwise the problem is quoted as
        // the reason that an existing one cannot be used.
        std::string noMapProjection(const std::string &problem)
        {
            if (problem.empty())
                return tr("The image has no map projection: overlays are drawn only on images that have one");
            // snprintf cuts the text at 1023 characters plus the terminator, so a very long
            // problem is shortened instead of overrunning the buffer.
            char text[1024];
            std::snprintf(text, sizeof(text), tr("The image has no usable map projection (%s): overlays are drawn only on images that have one"),
                          problem.c_str());
            return text;
        }

        ImageHandler::ImageHandler()
        {
            tree_icon = "\xef\x9f\xa8"; // U+F7E8
            subhandlers_reorderable = true;
            // The callback keeps a pointer to this object, so a handler must stay at its address:
            // a copied or moved one would still call back into the first.
            image_view.cropCallback = [this](int x0, int y0, int x1, int y1) { cropAction(x0, y0, x1, y1); };
        }

        // Delegates first, so the callback is in place, then processes the image before the
        // constructor returns.
        ImageHandler::ImageHandler(image::Image image) : ImageHandler() { setImage(image); }

        ImageHandler::ImageHandler(image::Image image, std::string name) : ImageHandler(image) { image_name = name; }

        // Waits for running work to end. A std::thread destroyed while still joinable terminates
        // the program, so the joins must come before the members are destroyed.
        ImageHandler::~ImageHandler()
        {
            if (processing_thread.joinable())
                processing_thread.join();
            if (save_thread.joinable())
                save_thread.join();
        }

        // Copies the image, so the caller may change or drop its own afterwards, and processes it
        // on the calling thread.
        void ImageHandler::setImage(image::Image &image)
        {
            {
                // This lock must be released before do_process, which locks the same non-recursive
                // mutex to publish its results.
                std::lock_guard<std::mutex> lock(image_mutex);
                std::atomic_store(&source_image, std::make_shared<image::Image>(image));
            }
            {
                // The flag is set and cleared under short locks, not one held through the run, so
                // others can take processing_mutex while the work goes on.
                std::lock_guard<std::mutex> lock(processing_mutex);
                is_processing = true;
            }
            do_process();
            std::lock_guard<std::mutex> lock(processing_mutex);
            is_processing = false;
        }

        // Draws the shapefile layers into current, where w and h are the picture's size before
        // rotation. Throws when there are layers to draw but no usable projection; do_process logs
        // that and keeps the picture without overlays.
        void ImageHandler::drawOverlays(std::shared_ptr<image::Image> &current, const std::shared_ptr<image::Image> &source, double w, double h)
        {
            std::vector<std::shared_ptr<Handler>> layers = getAllSubHandlers();
            bool any = false;
            for (auto &layer : layers)
                any |= layer->getID() == "shapefile_handler";
            // Returning here can leave current null, which tells readers of the processed image to
            // use the source.
            if (!any)
                return;
            // The overlays need a picture of their own, because the source is shared and must stay
            // unchanged for the next run.
            if (!current || current->size() == 0)
                current = std::make_shared<image::Image>(*source);

            if (!image::has_metadata_proj_cfg(*current))
                throw TESSARY_ERROR(noMapProjection());
            nlohmann::json cfg = image::get_metadata_proj_cfg(*current);
            // The projection is set to the size of the picture before rotation, which can differ
            // from the source after filters or geometric correction.
            cfg["width"] = (int)w;
            cfg["height"] = (int)h;
            auto proj = std::make_shared<projection::Projection>();
            std::string problem;
            try
            {
                if (!proj->from_json(cfg) || !proj->init(true, false))
                    problem = proj->problem;
            }
            catch (const std::exception &e)
            {
                problem = reasonOf(e);
            }
            if (!problem.empty())
                throw TESSARY_ERROR(noMapProjection(problem));
            const int rot = rotation;
            // Turns a latitude and longitude into a pixel of the final picture: first a point in
            // the unrotated picture, then that point turned to the rotated size W by H. Everything
            // is captured by value, with the projection held by a shared pointer, so the function
            // does not depend on this object's later state.
            LayerProjectionFunc place = [proj, rot, w, h](double lat, double lon, double H, double W) -> std::pair<double, double> {
                double x, y;
                if (proj->forward(geodetic::geodetic_coords_t(lat, lon, 0, false), x, y, true)) // true: not mapped
                    return {-1, -1};
                return rotateSourcePoint(x, y, rot, w, h, W, H);
            };
            // Goes through the list backwards, so the first layer is drawn last and ends up on
            // top.
            for (auto it = layers.rbegin(); it != layers.rend(); ++it)
                if ((*it)->getID() == "shapefile_handler")
                {
                    logger->debug("Drawing OVERLAY!");
                    // The id comparison is the only type check before this static cast, so no
                    // other handler class may use that id.
                    std::static_pointer_cast<ShapefileHandler>(*it)->draw_to_image(*current, place);
                }
        }

        // Runs the whole pipeline and publishes the result. A failing step is logged and later
        // steps still run where they can, so the picture may be a partial result; runFault then
        // tells why.
        void ImageHandler::do_process()
        {
            std::lock_guard<std::mutex> run_lock(run_mutex);
            std::string fault;
            // Logs each failure but keeps only the first. If an unknown filter is followed by a
            // failed geometric correction, run_fault names the filter.
            auto failed = [&fault](const std::string &line) {
                // The line is passed as an argument and not as the format, since a percent sign in
                // an error text would otherwise be read as a conversion.
                logger->error("%s", line.c_str());
                if (fault.empty())
                    fault = line;
            };
            try
            {
                std::vector<float> forward_map, reverse_map;
                std::shared_ptr<image::Image> current;
                std::shared_ptr<image::Image> source = getSourceImage();
                // With nothing to apply no copy is made, and current stays null unless overlays
                // need a picture.
                if (!filter_chain.empty() || geo_correct || rotation != 0)
                {
                    current = std::make_shared<image::Image>(*source);
                    try
                    {
                        for (auto &[id, entry] : filter_chain)
                        {
                            if (!entry.enabled)
                                continue;
                            // Progress goes from -1 at the start to 1 when the filter is done, and
                            // back to 0 for all entries after the chain. The member is a plain
                            // float, so atomic_ref is used to let another thread read it during
                            // the run.
                            std::atomic_ref<float>(entry.progress).store(-1);
                            auto filter = filter_registry.find(id);
                            // An unknown id is recorded as a failure, but the rest of the chain
                            // still runs.
                            if (filter == filter_registry.end())
                                failed("Could not find image filter " + id + "!");
                            else
                            {
                                logger->log(slog::LOG_INFO, "Applying filter : " + id);
                                filter->second.apply(*current, entry.params, &entry.progress);
                            }
                            std::atomic_ref<float>(entry.progress).store(1);
                        }
                        if (geo_correct)
                        {
                            bool success = false;
                            current = std::make_shared<image::Image>(
                                image::earth_curvature::perform_geometric_correction(*current, success, &forward_map, &reverse_map));
                            if (!success)
                            {
                                failed(tr("Failed Geo-Correcting image!"));
                                // Maps from a failed correction are emptied, so the readouts do
                                // not get partly filled ones.
                                forward_map.clear();
                                reverse_map.clear();
                            }
                        }
                    }
                    catch (std::exception &e)
                    {
                        // An exception ends the chain and skips the geometric correction. The
                        // filters already applied stay in current, and rotation and overlays still
                        // follow.
                        failed(svformat(tr("Error processing image! %s"), e.what()));
                    }
                    for (auto &[id, entry] : filter_chain)
                        std::atomic_ref<float>(entry.progress).store(0);
                }

                // The size before rotation, which the overlays' projection describes.
                const std::shared_ptr<image::Image> unrotated = current && current->size() > 0 ? current : source;
                // Taken before the rotation because a quarter turn swaps the sides: 800 by 600
                // becomes 600 by 800, while the projection still describes 800 by 600.
                const double w = (double)unrotated->width(), h = (double)unrotated->height();

                if (rotation != 0)
                {
                    try
                    {
                        // current is set here, since a rotation other than 0 is one of the
                        // conditions for making the copy above.
                        image::rotate(*current, rotation);
                    }
                    catch (std::exception &e)
                    {
                        failed(std::string("Error processing image! ") + e.what());
                    }
                }

                try
                {
                    drawOverlays(current, source, w, h);
                }
                catch (std::exception &e)
                {
                    logger->error("Error drawing overlays! %s", e.what());
                }

                // The pointer is stored before the flag is raised, so whoever sees image_updated
                // finds the new picture. A null pointer is a valid result and stands for the
                // unchanged source.
                std::atomic_store(&processed_image, current);
                image_updated = true;

                projection::Projection readout_proj;
                bool proj_valid = false;
                std::string no_projection = noMapProjection();
                if (image::has_metadata_proj_cfg(*source))
                {
                    try
                    {
                        // init runs only if the configuration was accepted. Unlike the overlays,
                        // the readout uses the source's own configuration without replacing its
                        // width and height.
                        proj_valid = readout_proj.from_json(image::get_metadata_proj_cfg(*source)) && readout_proj.init(false, true);
                        no_projection = proj_valid ? "" : noMapProjection(readout_proj.problem);
                    }
                    catch (std::exception &e)
                    {
                        logger->error("Error processing image! %s", e.what());
                        proj_valid = false;
                        no_projection = noMapProjection(reasonOf(e));
                    }
                }
                bool calib_valid = image::has_metadata_calib_cfg(*source);
                std::string unit;
                double offset = 0, scale = 0;
                if (calib_valid)
                {
                    try
                    {
                        nlohmann::json calib = image::get_metadata_calib_cfg(*source);
                        // The unit is required: if it is missing, the conversion from null throws
                        // and calibration is switched off. Offset and scale are optional and stay
                        // 0.
                        unit = calib["unit"].get<std::string>();
                        if (calib.is_object() && calib.contains("offset"))
                            offset = calib["offset"].get<double>();
                        if (calib.is_object() && calib.contains("scale"))
                            scale = calib["scale"].get<double>();
                    }
                    catch (std::exception &e)
                    {
                        logger->error("Error processing image! %s", e.what());
                        // The values may be partly filled when the exception comes, so all are put
                        // back to their empty state.
                        calib_valid = false, unit.clear(), offset = scale = 0;
                    }
                }

                // The readouts were built in local variables and are published under one lock, so
                // a reader holding it never sees values from two runs mixed. With offset 10 and
                // scale 50 the calibrated range becomes 10 to 60.
                std::lock_guard<std::mutex> lock(image_mutex);
                projection = std::move(readout_proj);
                has_projection = proj_valid;
                no_projection_reason = no_projection;
                has_calibration = calib_valid;
                calibration_unit = unit;
                calibration_offset = offset;
                calibration_scale = scale;
                calibration_min = offset;
                calibration_max = offset + scale;
                raw_to_corrected_x = std::move(forward_map);
                corrected_to_raw_x = std::move(reverse_map);
                run_fault = fault;
            }
            catch (std::exception &e)
            {
                // Reached for failures outside the guarded steps, such as copying the source. Only
                // the fault is published; the readouts remain those of the earlier run.
                failed(std::string("Error processing image! ") + e.what());
                std::lock_guard<std::mutex> lock(image_mutex);
                run_fault = fault;
            }
        }

        std::string ImageHandler::runFault()
        {
            std::lock_guard<std::mutex> lock(image_mutex);
            return run_fault;
        }

        // Returns the first reason why the picture is not the configured result, or an empty text
        // if there is none. Unreadable filters come first, then a failed render, then a failed
        // run.
        std::string ImageHandler::notTheResult()
        {
            {
                // The inner scope releases the mutex before runFault locks it again; holding it
                // across that call would deadlock.
                std::lock_guard<std::mutex> lock(image_mutex);
                if (!config_fault.empty())
                    return "its filters could not be read: " + config_fault;
            }
            const std::string render = render_failure.get();
            if (!render.empty())
                return "its render failed: " + render;
            const std::string fault = runFault();
            if (!fault.empty())
                return "processing its image failed: " + fault;
            return "";
        }

        // Returns why a child is refused, or an empty text to accept it. Only shapefiles can be
        // refused, and not while the source is empty, since no image has yet been judged. The
        // reason is the one left by the last run.
        std::string ImageHandler::cannotTake(Handler &child)
        {
            if (child.getID() != "shapefile_handler" || getSourceImage()->size() == 0)
                return "";
            std::lock_guard<std::mutex> lock(image_mutex);
            return no_projection_reason;
        }

        // Makes a file name without separators, so "Channel 1/2" becomes "Channel_1_2" before
        // fileNamePart has its turn.
        std::string ImageHandler::getSaneName()
        {
            std::string name = image_name;
            replaceAllStr(name, " ", "_");
            replaceAllStr(name, "/", "_");
            replaceAllStr(name, "\\", "_");
            // The name may come from a product's text (its instrument, its source).
            return fileNamePart(name);
        }

        // Returns false if there was nothing to save and throws if writing failed, so callers must
        // handle both.
        bool ImageHandler::saveResult(std::string directory)
        {
            std::shared_ptr<image::Image> img = getProcessedImage();
            if (!img)
                img = getSourceImage();
            // An empty image is not written: there is nothing to save.
            if (img->size() == 0)
                return false;
            // Comes before the write, so a refusal here leaves no file behind.
            render_failure.requireCurrentImage(("Not saved as " + getSaneName()).c_str());
            image::SaveResult saved = image::save_img_safe(*img, directory + "/" + getSaneName(), true);
            if (!saved)
                throw TESSARY_ERROR("Could not save image " + getSaneName() + " into " + directory + ": " + saved.error);
            return true;
        }

        // Keys are treated differently when absent: rotation and geometric correction keep their
        // values, while a missing filter list clears the chain. Null therefore only removes the
        // filters.
        void ImageHandler::setConfig(nlohmann::json config)
        {
            if (config.is_null())
                config = nlohmann::json::object();
            if (!config.is_object())
                config.at("rotate"); // the JSON library's type error for a non-object
            if (config.contains("rotate"))
                rotation = getValueOrDefault(config["rotate"], rotation);
            if (config.contains("geocorrect") && config["geocorrect"].is_boolean())
                geo_correct = config["geocorrect"].get<bool>();
            std::string fault;
            if (config.contains("filters"))
            {
                try
                {
                    from_json(config["filters"], filter_chain);
                }
                catch (std::exception &e)
                {
                    logger->error("Error parsing filters : %s", e.what());
                    // The old chain stays, because from_json replaces it only on success, and the
                    // reason is kept for notTheResult. Rotation and geometric correction from the
                    // same configuration have already been applied.
                    fault = reasonOf(e);
                }
            }
            else
                filter_chain.clear();
            std::lock_guard<std::mutex> lock(image_mutex);
            // Assigned even when empty, so a readable configuration clears the fault of an earlier
            // one.
            config_fault = fault;
        }

        // Writes the form that setConfig reads. An entry's enabled flag and progress are not
        // included.
        nlohmann::json ImageHandler::getConfig()
        {
            nlohmann::json config;
            config["rotate"] = rotation;
            config["geocorrect"] = geo_correct;
            // Set explicitly so that an empty chain is stored as []. Left as null, it would be
            // refused by from_json, which takes only arrays.
            config["filters"] = nlohmann::json::array();
            for (auto &[id, entry] : filter_chain)
                config["filters"].push_back({id, entry.params});
            return config;
        }

        void ImageHandler::resetConfig()
        {
            geo_correct = false;
            rotation = 0;
            // The source becomes an empty image and not null, because callers such as cannotTake
            // and saveResult ask for its size without a null check. The processed image may be
            // null, which they handle by using the source.
            std::atomic_store(&source_image, std::make_shared<image::Image>());
            std::atomic_store(&processed_image, std::shared_ptr<image::Image>());
            filter_chain.clear();
            std::lock_guard<std::mutex> lock(image_mutex);
            run_fault.clear();
            config_fault.clear();
        }
    } // namespace handlers
} // namespace corvane
