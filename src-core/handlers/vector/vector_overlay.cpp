/*
 * Builds map overlays as ShapefileHandler layers and offers them from a menu. The coastline,
 * border and city layers are read from resource files, while the grid and the station are
 * assembled in memory as the same type, so one path handles them all. In a frame the menu yields
 * at most one layer and is closed; only then is the target asked whether it accepts the layer, and
 * given it. Exceptions reach the caller with the menu already closed.
 */
#include "handlers/vector/vector_overlay.h"

#include "core/config.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/resources.h"
#include "widgets/menu_tooltip.h"

namespace corvane
{
    namespace handlers
    {
        std::shared_ptr<ShapefileHandler> makeLatLonGridLayer()
        {
            auto layer = std::make_shared<ShapefileHandler>();
            layer->layer_name = tr("Lat/Lon Grid");
            shapefile::PolyLineRecord grid;
            // Steps accumulate in single precision, as stored grids always have.
            for (float lon = -180; lon < 180; lon += 10)
            {
                std::vector<shapefile::point_t> meridian;
                // The sum is formed in double and rounded back to float on each pass, so rounding
                // error builds up over the roughly 3600 points. Changing the type or computing lat
                // from an index would shift the vertices slightly.
                for (float lat = -90; lat < 90; lat = (float)(lat + 0.05))
                    meridian.push_back({lon, lat});
                grid.parts.push_back(std::move(meridian));
            }
            // Starts at the south pole and ends at 80, because 90 fails the strict test. In the
            // same way the meridians end at 170, since 180 would retrace the one at -180.
            for (float lat = -90; lat < 90; lat += 10)
            {
                std::vector<shapefile::point_t> parallel;
                for (float lon = -180; lon < 180; lon = (float)(lon + 0.05))
                    parallel.push_back({lon, lat});
                grid.parts.push_back(std::move(parallel));
            }
            layer->shapefile = std::make_unique<shapefile::Shapefile>();
            layer->shapefile->polyline_records.push_back(std::move(grid));
            return layer;
        }

        std::shared_ptr<ShapefileHandler> makeStationLayer(double lat, double lon)
        {
            auto layer = std::make_shared<ShapefileHandler>();
            layer->layer_name = tr("QTH");
            shapefile::PointRecord point;
            point.record_number = 1;
            // Points are x then y, so longitude goes first although the parameters start with
            // latitude.
            point.point = {lon, lat};
            layer->shapefile = std::make_unique<shapefile::Shapefile>();
            layer->shapefile->point_records.push_back(point);
            // The nested braces give an array holding one object, a single attribute row for the
            // single point.
            layer->dbf_table = nlohmann::json::array({{{"name", tr("QTH")}}});
            layer->has_dbf = true;
            return layer;
        }

        namespace
        {
            // The layer of the item chosen in this frame, if any.
            std::shared_ptr<ShapefileHandler> chooseLayer()
            {
                // Stays null when no item is activated, which the caller takes as nothing to add.
                std::shared_ptr<ShapefileHandler> layer;
                if (ImGui::MenuItem(tr("Shores")))
                    layer = std::make_shared<ShapefileHandler>(resources::getResourcePath("maps/ne_10m_coastline.shp"));
                if (ImGui::MenuItem(tr("Borders")))
                    layer = std::make_shared<ShapefileHandler>(resources::getResourcePath("maps/ne_10m_admin_0_countries.shp"));
                if (ImGui::MenuItem(tr("Cities")))
                    layer = std::make_shared<ShapefileHandler>(resources::getResourcePath("maps/ne_10m_populated_places_simple.shp"));
                if (ImGui::MenuItem(tr("Lat/Lon Grid")))
                    layer = makeLatLonGridLayer();
                if (ImGui::MenuItem(tr("QTH")))
                {
                    // Read only once the item is chosen, so a missing position cannot disturb the
                    // other entries.
                    const double lat = corvane_cfg.getValueFromCorvaneGeneral<double>("qth_lat");
                    const double lon = corvane_cfg.getValueFromCorvaneGeneral<double>("qth_lon");
                    layer = makeStationLayer(lat, lon);
                }
                return layer;
            }
        } // namespace

        bool renderVectorOverlayMenu(Handler *handler)
        {
            // A false return means the menu is not open, so EndMenu must not be called on this
            // path.
            if (!widgets::BeginMenuTooltip("\xee\x94\xbe", tr("Add Overlay"), true)) // U+E53E
                return false;
            std::shared_ptr<ShapefileHandler> layer;
            try
            {
                layer = chooseLayer();
            }
            catch (...)
            {
                ImGui::EndMenu(); // the menu stack stays whole for the caller that reports it
                throw;
            }
            // Placed after the try block so that the handler above cannot close the menu a second
            // time, and before the refusal check so that its throw also leaves the menu closed.
            ImGui::EndMenu();
            if (!layer)
                return false;
            // An empty string means the target accepts the layer; otherwise the text becomes the
            // error message.
            if (const std::string refusal = handler->cannotTake(*layer); !refusal.empty())
                throw TESSARY_ERROR(refusal);
            handler->addSubHandler(layer, true);
            return true;
        }
    } // namespace handlers
} // namespace corvane
