/*
 * Keeps the list of open panels, draws it beside the selected one, and turns files into new
 * panels. Paths come from dropped-file events or from callers of tryOpenFileInExplorer and become
 * tasks on the queue, which check and load the file and hand a recorder or image panel to
 * addPanel. The tasks and the drawing share the panel list and the selected index, so both are
 * touched under panels_mtx, and drawing works on a copy. An ImagePanel cuts its pixels into tiles
 * when built but makes their textures when first drawn.
 */
#include "explorer_stand_in.h"
#include "recorder.h"
#include "common/dsp_source_sink/file_source.h"
#include "explorer/tree_events.h"
#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/ui_events.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "image/rgba.h"
#include "widgets/imgui_compat.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace corvane
{
    namespace explorer
    {
        namespace
        {
            // Recordings by their extension; the file source reads the rest from the header
            // or the name.
            bool isRecording(const std::string &path)
            {
                std::string ext = std::filesystem::path(path).extension().string();
                std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
                for (const char *known : {".wav", ".ziq", ".cf32", ".f32", ".cs32", ".s32", ".cs16", ".s16", ".cs8", ".s8", ".cu8", ".u8", ".raw", ".iq"})
                    if (ext == known)
                        return true;
                return false;
            }

            std::string fileName(const std::string &path) { return std::filesystem::path(path).filename().string(); }
        } // namespace

        ExplorerApplication::ExplorerApplication()
        {
            // Each dropped file becomes a task of its own, so one that fails to open does not stop
            // the others.
            file_drop_handler_id = eventBus->register_handler<imgui_utils::FileDropEvent>([this](const imgui_utils::FileDropEvent &event) {
                for (auto &path : event.files)
                    tryOpenFileInExplorer(path);
            });
            add_handler_id = eventBus->register_handler<ExplorerAddHandlerEvent>([this](const ExplorerAddHandlerEvent &event) {
                if (event.handler)
                    addPanel(std::make_shared<HandlerPanel>(event.handler), event.open);
            });
        }

        ExplorerApplication::~ExplorerApplication()
        {
            // Both handlers capture `this`, so they go while the members still exist. The queue is
            // destroyed next, as the last member declared, so tasks still in it find the panel
            // list and its mutex in place.
            eventBus->unregister_handler(add_handler_id);
            eventBus->unregister_handler(file_drop_handler_id);
        }

        void HandlerPanel::drawContents(ImVec2 size)
        {
            // The handler's menu in a column on the left, its contents beside it.
            const float menu_width = std::min(320 * ui_scale, size.x * 0.4f);
            // At scale 1 the menu is 320 wide in an area of 1000, and 240 (40%) in an area of 600.
            // The contents' width of 0 takes the rest of the line.
            ImGui::BeginChild("##handler_menu", ImVec2(menu_width, size.y), true);
            handler->drawMenu();
            ImGui::EndChild();
            ImGui::SameLine();
            ImGui::BeginChild("##handler_contents", ImVec2(0, size.y), false, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
            handler->drawContents(ImGui::GetContentRegionAvail());
            ImGui::EndChild();
        }

        void ExplorerApplication::addPanel(std::shared_ptr<Panel> panel, bool select)
        {
            // The index is read under the same lock as the push, so it names this panel even when
            // two threads add at once.
            std::lock_guard<std::mutex> lock(panels_mtx);
            panels.push_back(panel);
            if (select)
                selected = panels.size() - 1;
        }

        std::vector<std::shared_ptr<Panel>> ExplorerApplication::getPanels()
        {
            std::lock_guard<std::mutex> lock(panels_mtx);
            return panels;
        }

        void ExplorerApplication::tryOpenSomethingInExplorer(std::function<void(ExplorerApplication *)> fun)
        {
            // The exception is caught inside the task so that the done event still follows when
            // `fun` throws one. `fun` may run after the caller has returned, so whatever it
            // captures by reference must outlive the task.
            queue.push([this, fun]() {
                eventBus->fire_event<SetIsProcessingEvent>({});
                try
                {
                    fun(this);
                }
                catch (std::exception &e)
                {
                    logger->error("%s", e.what());
                }
                eventBus->fire_event<SetIsDoneProcessingEvent>({});
            });
        }

        void ExplorerApplication::tryOpenFileInExplorer(std::string path)
        {
            tryOpenSomethingInExplorer([path](ExplorerApplication *app) {
                std::error_code ec;
                // With an error_code, a path that cannot be examined gives false instead of
                // throwing; a folder, a missing file and an empty path all end here.
                if (path.empty() || !std::filesystem::is_regular_file(path, ec))
                {
                    logger->error("Could not open %s: no such file", path.empty() ? "\"\"" : path.c_str());
                    return;
                }
                logger->info("Opening %s", path.c_str());
                std::string ext = std::filesystem::path(path).extension().string();
                if (ext == ".cbor" || ext == ".json")
                {
                    logger->error("Could not open %s: products and datasets cannot be shown yet", path.c_str());
                    return;
                }
                if (isRecording(path))
                {
                    // The cast gives null when the recorder's source is of another kind, and no
                    // file is selected then. The file is chosen before addPanel makes the recorder
                    // visible to the drawing.
                    auto recorder = std::make_shared<RecorderApplication>(nullptr);
                    if (auto file = std::dynamic_pointer_cast<dsp::FileSource>(recorder->getSource()))
                        file->select_file(path);
                    app->addPanel(std::make_shared<HandlerPanel>(recorder), true);
                    return;
                }
                image::Image img;
                image::load_img(img, path);
                if (img.width() == 0 || img.height() == 0 || img.sample_buffer() == nullptr)
                {
                    logger->error("Could not open %s: not an image this program reads", path.c_str());
                    return;
                }
                std::vector<uint32_t> rgba((size_t)img.width() * img.height());
                image::image_to_rgba(img, rgba.data());
                app->addPanel(std::make_shared<ImagePanel>(fileName(path), std::move(rgba), (int)img.width(), (int)img.height()), true);
            });
        }

        void ExplorerApplication::draw()
        {
            std::vector<std::shared_ptr<Panel>> list;
            size_t current;
            {
                // List and index are copied together so that they match. The lock is released
                // before a panel draws, since a panel calling addPanel would otherwise lock a
                // mutex its own thread holds.
                std::lock_guard<std::mutex> lock(panels_mtx);
                list = panels;
                current = selected;
            }

            const ImVec2 avail = ImGui::GetContentRegionAvail();
            if (show_panel)
            {
                ImGui::BeginChild("##explorer_list", ImVec2(std::min(250 * ui_scale, avail.x * 0.3f), avail.y), true);
                if (list.empty())
                    ImGui::TextDisabled("%s", tr("Nothing open"));
                for (size_t i = 0; i < list.size(); i++)
                {
                    // The index as ID keeps entries of the same name apart, as when one image is
                    // opened twice.
                    ImGui::PushID((int)i);
                    if (ImGui::Selectable(list[i]->getName().c_str(), i == current))
                    {
                        // This sets `selected` and not `current`, so the contents follow on the
                        // next frame. The index from the copy still fits the real list, because
                        // panels are only appended to it.
                        std::lock_guard<std::mutex> lock(panels_mtx);
                        selected = i;
                    }
                    ImGui::PopID();
                }
                ImGui::EndChild();
                ImGui::SameLine();
            }

            ImGui::BeginChild("##explorer_contents", ImVec2(0, avail.y), false);
            if (current < list.size())
                list[current]->drawContents(ImGui::GetContentRegionAvail());
            else
            {
                ImGui::TextUnformatted(tr("Open an image or a recording with the \"open\" command, or drop it on this window."));
            }
            ImGui::EndChild();
        }

        ImagePanel::ImagePanel(std::string name, std::vector<uint32_t> rgba, int width, int height) : name(std::move(name)), width(width), height(height)
        {
            // Tiles of at most half the largest texture per side; a driver limit too small to
            // split by (or none known) leaves the image whole.
            const int limit = maxTextureSize >= 2 ? (int)std::min<int64_t>(maxTextureSize / 2, 1 << 30) : std::max(width, height);
            // With a largest texture of 4096 the limit is 2048: an image of 5000 x 3000 gets
            // columns at 0, 2048 and 4096 and rows at 0 and 2048, so six tiles, the last 904 x
            // 952.
            for (int ty = 0; ty < height; ty += limit)
                for (int tx = 0; tx < width; tx += limit)
                {
                    Tile tile;
                    tile.x = tx;
                    tile.y = ty;
                    tile.w = std::min(limit, width - tx);
                    tile.h = std::min(limit, height - ty);
                    // A tile as large as the image is the only one, so it may take the buffer by
                    // move; otherwise later tiles still read from it.
                    if (tile.w == width && tile.h == height)
                        tile.rgba = std::move(rgba);
                    else
                    {
                        tile.rgba.resize((size_t)tile.w * tile.h);
                        // Image rows lie `width` apart, tile rows `tile.w` apart. In that
                        // 5000-wide image, row 1 of the top tile at x 2048 is read from element
                        // 7048 and written to element 2048.
                        for (int y = 0; y < tile.h; y++)
                            std::copy_n(&rgba[(size_t)(ty + y) * width + tx], tile.w, &tile.rgba[(size_t)y * tile.w]);
                    }
                    tiles.push_back(std::move(tile));
                }
        }

        ImagePanel::~ImagePanel()
        {
            // The panel may go away on any thread; textures are released by the frame drawing.
            for (auto &tile : tiles)
                if (tile.texture != 0)
                    queueImageTextureDelete(tile.texture);
        }

        void ImagePanel::drawContents(ImVec2 size)
        {
            ImGui::Text("%s  %d x %d", name.c_str(), width, height);
            const ImVec2 avail = ImGui::GetContentRegionAvail();
            if (width <= 0 || height <= 0 || avail.x <= 1 || avail.y <= 1)
                return;
            // Scaled down to fit, or up by a whole factor so pixels stay square and sharp.
            float scale = std::min(avail.x / width, avail.y / height);
            // A 100 x 100 image in 350 x 450 would fit at 3.5 and is drawn at 3. Below 1 the
            // factor stays as it is, since rounding down would give 0.
            if (scale >= 1)
                scale = std::floor(scale);

            const ImVec2 origin = ImGui::GetCursorScreenPos();
            ImDrawList *draw = ImGui::GetWindowDrawList();
            for (auto &tile : tiles)
            {
                if (tile.texture == 0)
                {
                    tile.texture = makeImageTexture();
                    updateMMImageTexture(tile.texture, tile.rgba.data(), tile.w, tile.h);
                    // Assigning a new vector gives the memory back; clear() would keep the
                    // capacity.
                    tile.rgba = std::vector<uint32_t>(); // the texture holds it now
                }
                // A tile's right edge and its neighbour's left edge come from the same sum, so
                // both round alike and leave no gap: with the origin at 10 and a scale of 0.3, the
                // edge at 2048 gives 624.4, and both use 624.
                const ImVec2 a(std::floor(origin.x + tile.x * scale), std::floor(origin.y + tile.y * scale));
                const ImVec2 b(std::floor(origin.x + (tile.x + tile.w) * scale), std::floor(origin.y + (tile.y + tile.h) * scale));
                draw->AddImage(imgui_compat::toTextureID(tile.texture), a, b);
            }
            last_origin = origin;
            last_scale = scale;
            // AddImage does not move the layout cursor, so this empty item claims the area the
            // image covers.
            ImGui::Dummy(ImVec2(width * scale, height * scale));
        }
    } // namespace explorer
} // namespace corvane
