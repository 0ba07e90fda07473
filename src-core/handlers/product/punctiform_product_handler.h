#pragma once

// The handler of a punctiform product: one channel shown as a graph, a dot map or a fill map,
// the maps rendered into an embedded image handler.
//
// Configuration (also the form of its presets): "mode" ("graph", "dotmap", "fillmap"),
// "channel" (text), "range_min" and "range_max" (numbers: the values drawn black and white).

#include "handlers/image/image_handler.h"
#include "handlers/product/product_handler.h"
#include "products/punctiform_product.h"

#include <string>

namespace corvane
{
    namespace handlers
    {
        class PunctiformProductHandler : public ProductHandler
        {
        public:
            products::PunctiformProduct *punctiform_product;
            int mode = 0;
            float progress = 0; // written by the renderers through std::atomic_ref
            ImageHandler image_handler;
            std::string channel;
            double range_min = 0.0;
            double range_max = 10.0;

        public:
            PunctiformProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode);
            ~PunctiformProductHandler() override;

            nlohmann::json getConfig() override;
            void setConfig(nlohmann::json config) override;
            void do_process() override;
            // Writes the map as directory/img_<first free index>.png; false in graph mode or
            // without a map.
            bool saveResult(std::string directory) override;

            std::string getID() override { return "punctiform_product_handler"; }
            void addSubHandler(std::shared_ptr<Handler> handler, bool at_front = false) override { image_handler.Handler::addSubHandler(handler, at_front); }
            void delSubHandler(std::shared_ptr<Handler> handler, bool now) override { image_handler.Handler::delSubHandler(handler, now); }
            bool drawTreeMenu(std::shared_ptr<Handler> &selected) override { return image_handler.Handler::drawTreeMenu(selected); }

            void drawMenu() override;
            void drawMenuBar() override
            {
                if (mode == 1)
                    image_handler.drawMenuBar();
            }
            // Graph mode: the channel's values over their index; the maps: the image handler
            // (below the failure of the last render, when it failed).
            void drawContents(ImVec2 size) override;
        };
    } // namespace handlers
} // namespace corvane
