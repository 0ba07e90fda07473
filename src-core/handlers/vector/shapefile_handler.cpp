/*
 * Loads one vector map layer and draws it either as an interactive plot or into a georeferenced
 * image. The path constructor reads the geometry, then the attribute table, then the saved
 * settings, and the destructor writes those settings back. Both drawing routes visit polylines,
 * polygons, points and multipoints in that order and look up names through attribute(), which
 * joins record number n to table row n − 1. The plot shows the stored coordinates as they are,
 * while draw_to_image sends each vertex through the caller's projection function and applies the
 * colour, font size, anti-alias and rank settings.
 */
#include "handlers/vector/shapefile_handler.h"

#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/resources.h"
#include "db/db_handler.h"
#include "handlers/vector/dbf_file/dbf_file.h"
#include "image/text.h"
#include "libs/implot/implot.h"
#include "widgets/style.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace corvane
{
    namespace handlers
    {
        namespace
        {
            // A "scalerank" text read as strtol reads it (leading blanks, sign, digits up to
            // the first other character). A text without digits has no rank; ranks beyond int
            // are held to its range.
            bool parse_rank(const std::string &text, int &rank)
            {
                errno = 0;
                char *end = nullptr;
                const long long v = std::strtoll(text.c_str(), &end, 10);
                // No digits were consumed, which includes the empty text attribute() gives for a
                // missing value; rank is left unwritten, so callers may read it only after true.
                if (end == text.c_str())
                    return false;
                // Clamped while still 64 bits wide: "99999999999" becomes INT_MAX instead of
                // wrapping to an unrelated rank.
                rank = (int)std::clamp<long long>(v, INT_MIN, INT_MAX);
                return true;
            }

            std::string stem_of(const std::string &name) { return std::filesystem::path(name).stem().string(); }
        } // namespace

        ShapefileHandler::ShapefileHandler() { tree_icon = "\xef\xa1\x8c"; } // U+F84C

        ShapefileHandler::ShapefileHandler(std::string path) : ShapefileHandler()
        {
            {
                // The inner block closes the geometry file before the table beside it is opened.
                std::ifstream stream(path, std::ios::binary);
                if (!stream.is_open())
                    throw TESSARY_ERROR("Could not open shapefile " + path + "!");
                shapefile = std::make_unique<shapefile::Shapefile>(stream);
            }

            const std::filesystem::path shp(path);
            const std::filesystem::path dbf_path = shp.parent_path() / (shp.stem().string() + ".dbf");
            // The suffix is put back even when the path had another one, so stem_of() later
            // removes exactly it: "ne.10m.shp" gives the stem "ne.10m", dots included.
            layer_name = shp.stem().string() + ".shp";
            logger->debug("%s", dbf_path.string().c_str());
            if (std::filesystem::exists(dbf_path))
            {
                dbf_table = dbf_file::readDbfFile(dbf_path.string());
                // Means the table file was read, not that it has rows: dbf_table is null when no
                // row is live, which is why attribute() tests for an array as well.
                has_dbf = true;
            }
            // Must follow the assignment of layer_name, from which the settings key is built.
            restoreSettings();
        }

        ShapefileHandler::~ShapefileHandler()
        {
            if (db)
            {
                // An exception leaving a destructor would end the program, so a failed save is
                // only logged.
                try
                {
                    db->set_user_json(settingsKey(layer_name), getConfig());
                }
                catch (std::exception &e)
                {
                    logger->warn("Could not save the settings of layer %s : %s", layer_name.c_str(), e.what());
                }
            }
        }

        // The folder plays no part in the key: a/roads.shp and b/roads.shp share
        // "shapefile_defaults/roads".
        std::string ShapefileHandler::settingsKey(const std::string &layer_name) { return "shapefile_defaults/" + stem_of(layer_name); }

        void ShapefileHandler::restoreSettings()
        {
            if (!db)
                return;
            // With nothing stored the null goes on to setConfig, which ignores anything but an
            // object, so the member defaults stand.
            nlohmann::json stored = db->get_user_json(settingsKey(layer_name), nullptr);
            try
            {
                setConfig(stored);
            }
            catch (std::exception &e)
            {
                // One badly typed stored value must not make the layer unopenable for good.
                logger->warn("Ignoring the saved settings of layer %s : %s", layer_name.c_str(), e.what());
                // setConfig may have applied some keys before it threw. A fresh handler's
                // configuration holds all four keys, so applying it undoes them: a stored
                // antialias of true followed by a textual font_size ends as false and 20.
                ShapefileHandler defaults;
                setConfig(defaults.getConfig());
            }
        }

        nlohmann::json ShapefileHandler::getConfig()
        {
            nlohmann::json config;
            config["color"] = {(double)color[0], (double)color[1], (double)color[2], (double)color[3]};
            config["antialias"] = antialias;
            config["font_size"] = font_size;
            config["scalerank_filter"] = scalerank_filter;
            return config;
        }

        void ShapefileHandler::setConfig(nlohmann::json config)
        {
            if (!config.is_object())
                return;
            if (config.contains("color"))
            {
                const auto &c = config["color"];
                if (!c.is_array() || c.size() < 4)
                    throw nlohmann::json::type_error::create(302, "\"color\" must be an array of four numbers", &c);
                // Converted into a temporary first, so a bad fourth value throws before any
                // component of color has changed.
                float values[4];
                for (int i = 0; i < 4; i++)
                    values[i] = c[i].get<float>();
                std::copy(values, values + 4, color);
            }
            if (config.contains("antialias"))
                antialias = config["antialias"].get<bool>();
            if (config.contains("font_size"))
                font_size = config["font_size"].get<int>();
            if (config.contains("scalerank_filter"))
                scalerank_filter = config["scalerank_filter"].get<int>();
        }

        // The index counts from 0. A negative index, one past the table, a deleted row (null) and
        // an unknown field all give empty text, so callers need no checks of their own. Field
        // names match by exact case.
        std::string ShapefileHandler::attribute(int index, const char *field) const
        {
            if (!has_dbf || !dbf_table.is_array() || index < 0 || (size_t)index >= dbf_table.size())
                return "";
            const auto &record = dbf_table[(size_t)index];
            if (!record.is_object())
                return "";
            auto it = record.find(field);
            if (it == record.end() || !it->is_string())
                return "";
            return it->get<std::string>();
        }

        void ShapefileHandler::drawMenu()
        {
            if (!ImGui::CollapsingHeader(tr("Settings"), ImGuiTreeNodeFlags_DefaultOpen))
                return;
            // Edits the first three components only; the alpha in color[3] keeps its value.
            ImGui::ColorEdit3(tr("Draw Color##shapefilecolor"), color, ImGuiColorEditFlags_NoInputs);
            ImGui::Checkbox(tr("Anti-Alias"), &antialias);
            ImGui::InputInt(tr("Font Size"), &font_size, 1, 100);
            if (has_dbf)
                ImGui::InputInt(tr("Scale Rank (Cities Only)"), &scalerank_filter, 1, 100);
        }

        void ShapefileHandler::drawContents(ImVec2 size)
        {
            if (!shapefile)
                return;
            // EndPlot may be called only when BeginPlot returned true, hence the early return. The
            // equal flag gives both axes the same scale, so shapes are not stretched.
            if (!ImPlot::BeginPlot("##shapefileplot", ImVec2(size.x, size.y - 16 * ui_scale), ImPlotFlags_Equal))
                return;
            // "name" wins over "NAME_1", and the numbered text remains when both are empty. ImPlot
            // identifies items by label, so parts or records with equal labels share one legend
            // entry and colour.
            auto label_of = [this](const char *kind, int index) {
                std::string label = std::string(tr(kind)) + std::to_string(index);
                const std::string name1 = attribute(index, "NAME_1"), name = attribute(index, "name");
                if (!name1.empty())
                    label = name1;
                if (!name.empty())
                    label = name;
                return label;
            };
            auto plot_lines = [&](const shapefile::PolyLineRecord &rec) {
                const std::string label = label_of("Polygon ", rec.record_number - 1);
                // An empty part has no element 0 to take the address of. The stride of one point_t
                // lets ImPlot read x and y straight from the interleaved points.
                for (auto &part : rec.parts)
                    if (!part.empty())
                        ImPlot::PlotLine(label.c_str(), &part[0].x, &part[0].y, (int)part.size(), 0, 0, sizeof(shapefile::point_t));
            };
            for (auto &rec : shapefile->polyline_records)
                plot_lines(rec);
            for (auto &rec : shapefile->polygon_records)
                plot_lines(rec);
            for (auto &rec : shapefile->point_records)
                ImPlot::PlotScatter(label_of("Point ", rec.record_number - 1).c_str(), &rec.point.x, &rec.point.y, 1);
            for (auto &rec : shapefile->multipoint_records)
                for (auto &p : rec.points)
                    ImPlot::PlotScatter(label_of("Point ", rec.record_number - 1).c_str(), &p.x, &p.y, 1);
            ImPlot::EndPlot();
        }

        void ShapefileHandler::draw_to_image(image::Image &img, LayerProjectionFunc proj_func)
        {
            if (!shapefile)
                return;
            if (img.channels() < 3)
                img.to_rgb();

            // The settings, read once: the user interface may change them meanwhile.
            const std::vector<double> colour = {color[0], color[1], color[2], color[3]};
            const bool aa = antialias;
            const int size = font_size;
            const int rank_filter = scalerank_filter;

            // The label font, loaded at the first label: line layers never need it.
            image::TextDrawer text;
            bool font_loaded = false;

            const double H = (double)img.height(), W = (double)img.width();
            // Shapefile points hold x as longitude and y as latitude, while the projection
            // function takes latitude first and height before width, so both pairs are swapped
            // here.
            auto project = [&](const shapefile::point_t &p) { return proj_func(p.y, p.x, H, W); };
            // Only exactly −1 marks a place off the map; other coordinates outside the image are
            // still passed to the drawing calls.
            auto off = [](const std::pair<double, double> &p) { return p.first == -1 || p.second == -1; };
            auto line = [&](double x0, double y0, double x1, double y1) {
                // The anti-aliased line keeps fractions of a pixel; the plain one cuts them off,
                // so 10.9 becomes 10.
                if (aa)
                    img.draw_aa_line((float)x0, (float)y0, (float)x1, (float)y1, colour);
                else
                    img.draw_line((int)x0, (int)y0, (int)x1, (int)y1, colour);
            };

            auto draw_lines = [&](const shapefile::PolyLineRecord &rec) {
                for (auto &part : rec.parts)
                {
                    if (part.empty())
                        continue;
                    auto previous = project(part[0]);
                    for (size_t i = 1; i < part.size(); i++)
                    {
                        auto current = project(part[i]);
                        // A segment needs both ends on the map. With the third of five vertices
                        // off, segments 1–2 and 4–5 are drawn, 2–3 and 3–4 are not.
                        if (!off(previous) && !off(current))
                            line(previous.first, previous.second, current.first, current.second);
                        // Moves on even when the vertex is off the map; otherwise the next visible
                        // vertex would be joined to the last visible one across the gap.
                        previous = current;
                    }
                }
            };

            auto draw_point = [&](const shapefile::point_t &p, int index) {
                auto [px, py] = project(p);
                if (px == -1 || py == -1)
                    return;
                int rank;
                // Higher ranks are hidden: with the default filter of 3, rank 3 is drawn and rank
                // 4 is not. Points without a readable rank are always drawn.
                if (parse_rank(attribute(index, "scalerank"), rank) && rank_filter < rank)
                    return;
                // The marker scales with the font: size 20 gives cross arms reaching 6 pixels each
                // way, a circle of radius 3 and a label placed 3 pixels further down.
                const double h = size * 0.3;
                line(px - h, py - h, px + h, py + h);
                line(px + h, py - h, px - h, py + h);
                img.draw_circle((int)px, (int)py, (int)(size * 0.15), colour, true);
                if (!has_dbf)
                    return;
                std::string label = attribute(index, "NAME_1");
                const std::string name = attribute(index, "name");
                if (!name.empty())
                    label = name;
                // Unlike the plot there is no numbered fallback: an unnamed point keeps its marker
                // and gets no text.
                if (label.empty())
                    return;
                // The flag is set whether or not the font became usable, so a font that did not
                // load is not tried again for every point; font_ready() then decides about the
                // text.
                if (!font_loaded)
                    text.init_font(resources::getResourcePath("fonts/font.ttf")), font_loaded = true;
                if (text.font_ready())
                    text.draw_text(img, (int)px, (int)(py + size * 0.15), colour, size, label);
            };

            // Points come after all lines, so markers and labels lie over the outlines.
            for (auto &rec : shapefile->polyline_records)
                draw_lines(rec);
            for (auto &rec : shapefile->polygon_records)
                draw_lines(rec);
            for (auto &rec : shapefile->point_records)
                draw_point(rec.point, rec.record_number - 1);
            // All points of a multipoint record share one table row, so the rank filter shows or
            // hides them together and each visible one repeats the same label.
            for (auto &rec : shapefile->multipoint_records)
                for (auto &p : rec.points)
                    draw_point(p, rec.record_number - 1);
        }
    } // namespace handlers
} // namespace corvane
