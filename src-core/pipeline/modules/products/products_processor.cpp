/*
 * Runs the dataset product handlers on the input file and shows the log of that run in a window.
 * process() attaches the module's log view to the logger, passes on the input file with its
 * folder, and detaches the view whether the work returns or throws. While attached, the view
 * collects a bounded tail of messages that drawUI() paints. One mutex guards that tail, so logging
 * and drawing may happen on different threads.
 */
#include "pipeline/modules/products/products_processor.h"

#include "pipeline/modules/module_ui.h"
#include "products/processing.h"
#include "widgets/logger_sink_widget.h"

#include <imgui.h>

#include <filesystem>

namespace corvane
{
    namespace pipeline
    {
        namespace products
        {
            void ProductsProcessorModule::LogView::receive(slog::LogMsg log)
            {
                std::lock_guard<std::mutex> lock(mtx);
                // Filtered before storing, so messages under the sink's level cannot push out kept
                // ones.
                if (log.level < level)
                    return;
                kept.push_back(std::move(log));
                // The oldest go first: with a limit of 500, the 501st line evicts the first.
                while (kept.size() > limit)
                    kept.pop_front();
                scroll = true;
            }

            std::deque<slog::LogMsg> ProductsProcessorModule::LogView::lines()
            {
                std::lock_guard<std::mutex> lock(mtx);
                // A copy made under the lock, which the caller can walk while logging goes on.
                return kept;
            }

            void ProductsProcessorModule::LogView::draw()
            {
                // Held for the whole drawing, so receive() waits meanwhile.
                std::lock_guard<std::mutex> lock(mtx);
                // In the log's colours, which read in both themes.
                for (auto &line : kept)
                    ImGui::TextColored(widgets::logLevelColour(line.level >= 0 && line.level <= 6 ? line.level : 6), "%s", line.text.c_str());
                // Jumps to the end only after a new line or on appearing, so scrolling back works
                // while the log is quiet.
                if (scroll || ImGui::IsWindowAppearing())
                    ImGui::SetScrollHereY(1.0f);
                scroll = false;
            }

            ProductsProcessorModule::ProductsProcessorModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
                : ProcessingModule(input_file, output_file_hint, parameters)
            {
            }

            nlohmann::json ProductsProcessorModule::getParams()
            {
                return nlohmann::json::object(); // it reads no parameter
            }

            std::shared_ptr<ProcessingModule> ProductsProcessorModule::getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            {
                return std::make_shared<ProductsProcessorModule>(input_file, output_file_hint, parameters);
            }

            void ProductsProcessorModule::process()
            {
                logger->add_sink(logger_sink);
                try
                {
                    std::string directory = std::filesystem::path(input_file).parent_path().string();
                    ::corvane::products::process_dataset_with_handlers(input_file, directory.empty() ? "." : directory);
                }
                catch (...)
                {
                    // Without this, a failed run would leave the view attached to the logger.
                    logger->del_sink(logger_sink);
                    throw;
                }
                logger->del_sink(logger_sink);
            }

            void ProductsProcessorModule::drawUI(bool window)
            {
                ImGui::Begin("Products Processor", nullptr,
                             window ? ImGuiWindowFlags_NoScrollbar : (ImGuiWindowFlags_NoScrollbar | module_ui::EMBEDDED_WINDOW_FLAGS));
                logger_sink->draw();
                ImGui::End();
            }
        } // namespace products
    } // namespace pipeline
} // namespace corvane
