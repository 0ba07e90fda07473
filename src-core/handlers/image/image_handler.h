#pragma once

// The explorer panel of one image: the image as given (the source), a copy of it processed
// by a filter chain, an optional Earth-curvature correction, a rotation by a multiple of
// 90° and the map layers below it, and the read-out data (calibration, projection) of the
// source. Its configuration is JSON:
//   {"rotate": 0|90|180|270, "geocorrect": bool, "filters": [[filter id, parameters], ...]}

#include "handlers/handler.h"
#include "handlers/image/image_filter.h"
#include "handlers/image/render_failure.h"
#include "handlers/processing_handler.h"
#include "image/image.h"
#include "projection/projection.h"
#include "widgets/image_view.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        struct ActiveFilter
        {
            nlohmann::json params;
            bool enabled = true;
            // 0 idle, -1 running without a known fraction, 0..1 its fraction, 1 done. Written
            // by the run and read by the menu: accessed through std::atomic_ref.
            float progress = 0;
        };

        // Why map layers cannot be placed on an image, in the user's words: it has no map
        // projection, or (`problem`, the projection's own words) none that can be set up.
        std::string noMapProjection(const std::string &problem = "");

        // Reads a stored chain: an array of [filter id, parameters] arrays. Throws the JSON
        // library's errors and leaves `chain` unchanged on any of them.
        void from_json(const nlohmann::json &j, std::vector<std::pair<std::string, ActiveFilter>> &chain);

        class ImageHandler : public Handler, public ProcessingHandler
        {
        public:
            std::string image_name = "Unknown Image";
            // The folder of the file the image came from, when it came from one: Save offers
            // it when no image output folder is configured.
            std::string source_directory;
            std::atomic<bool> image_updated{false};

            ImageViewWidget image_view;
            int rotation = 0;
            bool geo_correct = false;
            std::map<std::string, ImageFilter> filter_registry = getImageFilters();
            std::vector<std::pair<std::string, ActiveFilter>> filter_chain;
            // The editor of the "Filter Config" popup, open while set; index -1 adds an entry.
            std::shared_ptr<ImageFilterConfigurator> filter_editor;
            int filter_editor_index = -1;

            bool has_calibration = false;
            std::string calibration_unit;
            double calibration_scale = 0, calibration_offset = 0, calibration_min = 0, calibration_max = 0;
            bool has_projection = false;
            projection::Projection projection;
            // Why the source of the last run has no map projection (noMapProjection's
            // wording); empty when it has one. Under image_mutex.
            std::string no_projection_reason;
            std::vector<float> corrected_to_raw_x, raw_to_corrected_x;
            std::mutex image_mutex;

            std::atomic<bool> saving{false};
            std::thread save_thread;
            // Called by the hover read-out with the hovered pixel of the source image.
            std::function<void(int, int)> additionalMouseCallback = [](int, int) {};
            bool config_changed = false;
            bool show_overlay_menu = true;
            bool crops_to_explorer = false;
            bool crops_drop_projection = false;
            // Set by the panel that renders the images given to this one (a product, a
            // projection) when its last render failed: the image shown is then the previous
            // one, said above it, and is not handed on as that render's result.
            RenderFailure render_failure;

        private:
            // What the last run could not do of what the settings ask (a filter, the
            // correction, the rotation), as its first error line said; empty when it did all.
            // Under image_mutex.
            std::string run_fault;
            // What the last configuration asked that could not be read (its "filters"): the
            // chain it kept is not the one asked for. Under image_mutex.
            std::string config_fault;
            std::shared_ptr<image::Image> source_image = std::make_shared<image::Image>();
            std::shared_ptr<image::Image> processed_image;
            // Runs of one handler never overlap, whoever starts them.
            std::mutex run_mutex;

        public:
            ImageHandler();
            explicit ImageHandler(image::Image image);
            ImageHandler(image::Image image, std::string name);
            ~ImageHandler() override;

            // Keeps a copy of `image` as the source and processes it on this thread.
            void setImage(image::Image &image);
            void do_process() override;
            // What the last run could not do of what the settings ask, empty when it did all:
            // the view shows the image as far as it went, but it is not the image those
            // settings make (the automatic product step fails such a preset).
            std::string runFault();
            // Why the image held is not what the last configuration, render and run were to
            // make, as the user reads it ("its filters could not be read: ...", "its render
            // failed: ...", "processing its image failed: ..."); empty when it is.
            std::string notTheResult();

            std::shared_ptr<image::Image> getSourceImage() const { return std::atomic_load(&source_image); }
            // The last published result; empty when the last run had nothing to do.
            std::shared_ptr<image::Image> getProcessedImage() const { return std::atomic_load(&processed_image); }

            std::string getSaneName();
            // The folder Save offers: the configured image output folder, else the image's
            // own folder, else the working folder.
            std::string saveDirectory();
            // Writes the processed image (the source when there is none) as directory/name,
            // never over an existing file; true when the image had samples.
            bool saveResult(std::string directory);

            std::string getName() override { return image_name; }
            std::string getID() override { return "image_handler"; }
            // Map layers only onto an image that has a map projection: they would have no place
            // on one without (a PNG that holds no georeference), and a layer left in the tree
            // could never be drawn. An image still to come takes them.
            std::string cannotTake(Handler &child) override;
            void setConfig(nlohmann::json config) override;
            nlohmann::json getConfig() override;
            void resetConfig() override;

            void drawMenu() override;
            void drawMenuBar() override;
            void drawContents(ImVec2 size) override;
            void drawSaveMenu();

            // Why the image shown cannot be handed on (Save, Add to projection, Crop, and the
            // owner's Image To Handler) as the result of a render: there is none yet (a
            // projection before its first run, a product before its first render ends, a run
            // that gave nothing), or the last render failed and it is the previous one. Empty
            // when it can.
            std::string handOnWait();
            // After the menu entry of such an action, drawn unavailable while handOnWait() says
            // why: while it is hovered, its `tooltip` and that reason.
            void explainHandOnWait(const char *tooltip);

            // The tooltip of the pixel under the mouse (shown-image coordinates).
            void hoverReadout(int x, int y);
            // A crop of the shown image, corners in any order: a new image handler.
            void cropAction(int x0, int y0, int x1, int y1);

        private:
            // Draws the vector sub-handlers, last first, onto the image of this run (a copy of
            // the source when the run had nothing else to do); w × h is the size before rotation.
            void drawOverlays(std::shared_ptr<image::Image> &current, const std::shared_ptr<image::Image> &source, double w, double h);
            void drawFilterConfigPopup();
            void drawFilterList(bool busy);
            void drawAddToProjectionMenu();
            // The processed image, else the source image.
            std::shared_ptr<image::Image> shownImage() const;
        };
    } // namespace handlers
} // namespace corvane
