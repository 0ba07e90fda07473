#pragma once

// The handler of an image product: renders one raw channel (with the product's projection),
// one channel calibrated into a unit and scaled between a minimum and a maximum, or an
// expression composite, and shows the result through an embedded image handler.
//
// Configuration (also the form of its presets):
//   "expression"          text: composite mode (wins over "channel")
//   "channel"             text: the channel shown, by name
//   "channel_calibrated"  bool: render the channel calibrated in the current unit
//   "calibration_ranges"  {channel name: {"min", "max", optional "unit"}}: ranges, stored in
//                         each channel's own calibration unit
//   "image"               the image handler's configuration
//   "name"                read only: the content name of generated file names

#include "handlers/image/image_handler.h"
#include "handlers/product/product_handler.h"
#include "handlers/product/tasked_button.h"
#include "products/image/calibration_converter.h"
#include "products/image/image_calibrator.h"
#include "products/image_product.h"

#include <map>
#include <mutex>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        class ImageProductHandler : public ProductHandler
        {
        public:
            struct CalibInfo
            {
                calibration::UnitInfo info;
                double min = 0;
                double max = 100;
            };

            utils::TaskedButton auto_align_button;
            std::shared_ptr<ImageHandler> image_handler;
            bool advanced_mode = false;
            products::ImageProduct *img_product;
            std::shared_ptr<products::ImageCalibrator> image_calibrator;
            bool needs_update = true;
            std::string channel_names;
            int channel_number = 0;
            bool is_calibratable = false;
            bool channel_calibrated = false;
            std::map<int, std::map<std::string, CalibInfo>> calib_infos;
            std::string current_unit;
            std::vector<std::pair<calibration::UnitInfo, std::shared_ptr<calibration::UnitConverter>>> overlay_converters;
            std::string expression;
            float progress = 0; // written by the renderers through std::atomic_ref

        public:
            ImageProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode);
            ~ImageProductHandler() override;

            void initOverlayConverters();

            void setConfig(nlohmann::json cfg) override;
            nlohmann::json getConfig() override;
            void resetConfig() override;
            void do_process() override;
            bool saveResult(std::string directory) override;

            std::string getID() override { return "image_product_handler"; }
            void addSubHandler(std::shared_ptr<Handler> handler, bool at_front = false) override;
            void delSubHandler(std::shared_ptr<Handler> handler, bool now = false) override;
            bool drawTreeMenu(std::shared_ptr<Handler> &selected) override;

            void drawMenu() override;
            void drawMenuBar() override;
            // The image handler's view; after a failed render, below the failure, so that the
            // image it still shows is not taken for that render's result.
            void drawContents(ImVec2 size) override;

            // The read-out under the mouse at pixel (x, y) of the selected channel: the lines
            // the image's tooltip shows below "Product Data" (none while rendering or in
            // expression mode).
            std::vector<std::string> readoutLines(int x, int y);
            // Aligns channel `index` on the first channel with an affine transform found by
            // correlation; false when it could not (logged).
            bool autoAlignChannel(int index);
            // The expression line "Add To Equ" puts in front of the expression.
            std::string calibratedChannelLine() const;
            // A channel chosen in the menu: clamped to the list, unit and converters follow.
            void selectChannel(int index);
            // Why the last render failed, as the user reads it; empty when it did not (or while
            // the next one runs).
            std::string renderFailure();
            // Why `preset` is not one for this product, empty when it is: its expression
            // cannot be made from the product (the explorer does not offer it either), or its
            // channel is not one of the product's (it would leave the channel shown before).
            std::string whyPresetDoesNotApply(const nlohmann::json &preset);

        private:
            // Guards the channel transforms between the alignment worker and the editors.
            std::mutex transform_mtx;
            void drawChannelMenu(bool busy);
            void drawAdvancedMenu();
        };
    } // namespace handlers
} // namespace corvane
