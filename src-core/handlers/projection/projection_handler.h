#pragma once

// The explorer panel that composes georeferenced layers into one map: every image layer below
// it is reprojected into the target projection of its editor, the results are stacked through
// their alpha channels (the first layer of the tree on top), the vector layers are drawn over
// them, and the map is shown, filtered and saved through an image handler of its own. Its
// configuration is {"image": the map handler's configuration, "proj": the editor's settings}.

#include "handlers/handler.h"
#include "handlers/image/image_handler.h"
#include "handlers/processing_handler.h"
#include "handlers/vector/shapefile_handler.h"
#include "projection/projection_config_ui.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace corvane
{
    namespace handlers
    {
        class ProjectionHandler : public Handler, public ProcessingHandler
        {
        public:
            std::string display_name = "Projection";
            ImageHandler result_handler;
            proj::ProjectionConfigUI projection_ui;
            bool project_requested = false;
            // Guards projection_ui between the editor (user-interface thread) and a run, which
            // reads the target and writes the size the automatic mode chose back into it.
            std::mutex projection_ui_mutex;
            // Progress of a run for the menu: image layers reprojected so far, of how many, and
            // the fraction of the current one (written by the run, read by the menu).
            std::atomic<int> layers_done{0}, layers_total{0};
            float layer_progress = 0;

            // Restores the settings last saved by a projection handler.
            ProjectionHandler();
            // Waits for a running projection, then saves the settings.
            ~ProjectionHandler() override;

            std::string getID() override { return "projection_handler"; }
            std::string getName() override { return display_name; }
            nlohmann::json getConfig() override;
            // Ignores anything but an object; "proj" replaces the editor's settings as a whole
            // (missing settings return to their defaults).
            void setConfig(nlohmann::json config) override;
            void delSubHandler(std::shared_ptr<Handler> handler, bool now = false) override { Handler::delSubHandler(handler, now); }

            void drawMenu() override;
            void drawMenuBar() override;
            void drawContents(ImVec2 size) override;

            // One reprojection run; its errors are logged ("Error projecting %s") and the
            // previous map stays, shown below the failure and with a failed bar.
            void do_process() override;
            // Why the last run failed, as the user reads it; empty when it did not.
            std::string runFailure() { return result_handler.render_failure.get(); }
            // The run's progress as a fraction 0..1.
            float runProgress();
        };

        // Why a map of `target` (the run's projection description, after the automatic mode)
        // would hold nothing: a width or height below 1, corners on one meridian or one
        // parallel, latitudes beyond a pole, a scale (the automatic mode's "scale_x" and
        // "scale_y" too) or a perspective's altitude not above 0, a perspective from farther
        // than it can be set up, a value that is not a
        // number, named as the editor shows that field for the projection chosen. Worded to
        // follow "Error projecting " ("a map of width 0: ..."); empty when the map can show
        // something.
        std::string emptyMapReason(const nlohmann::json &target);

        // The projection function handed to vector layers drawn on a map described by `proj`:
        // (−1, −1) for places that do not map into the width × height image.
        LayerProjectionFunc mapLayerProjection(std::shared_ptr<projection::Projection> proj);
    } // namespace handlers
} // namespace corvane
