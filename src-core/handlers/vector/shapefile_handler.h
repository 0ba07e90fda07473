#pragma once

// The explorer panel of one vector map layer: a shapefile's geometry with the attribute table
// of the dBASE file beside it, previewed as a plot, drawn into georeferenced images through a
// projection function, and its drawing settings kept per file stem in the user database:
//   {"color": [r, g, b, a], "antialias": bool, "font_size": int, "scalerank_filter": int}

#include "handlers/handler.h"
#include "image/image.h"
#include "projection/shapefile.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace corvane
{
    namespace handlers
    {
        // (latitude, longitude, image height, image width) → pixel (x, y); −1 in either
        // coordinate means the place is not on the image.
        using LayerProjectionFunc = std::function<std::pair<double, double>(double, double, double, double)>;

        class ShapefileHandler : public Handler
        {
        public:
            std::string layer_name;
            std::unique_ptr<shapefile::Shapefile> shapefile;
            nlohmann::json dbf_table;
            bool has_dbf = false;

            // Edited on the user-interface thread while a drawing may read them: each is
            // read once per drawing, so a drawing never mixes two settings' halves badly.
            float color[4] = {0, 1, 0, 1};
            bool antialias = false;
            int font_size = 20;
            int scalerank_filter = 3;

        public:
            ShapefileHandler();
            // Reads path and the ".dbf" of the same stem beside it; throws the readers' errors,
            // and a clear error when the file cannot be opened.
            explicit ShapefileHandler(std::string path);
            ~ShapefileHandler() override;

            std::string getID() override { return "shapefile_handler"; }
            std::string getName() override { return layer_name; }
            nlohmann::json getConfig() override;
            // Applies the keys present; a key of the wrong type throws the JSON library's type
            // error, the keys before it keep their new values.
            void setConfig(nlohmann::json config) override;

            void drawMenu() override;
            void drawMenuBar() override {}
            void drawContents(ImVec2 size) override;

            // Draws every line, polygon outline and point (with its marker and label) into img,
            // made RGB first when it has fewer than three channels.
            void draw_to_image(image::Image &img, LayerProjectionFunc proj_func);

            // The text of attribute `field` of record index i, or empty when it has none.
            std::string attribute(int index, const char *field) const;
            // The user-database key of the saved settings of a layer of that name.
            static std::string settingsKey(const std::string &layer_name);

        private:
            void restoreSettings();
        };
    } // namespace handlers
} // namespace corvane
