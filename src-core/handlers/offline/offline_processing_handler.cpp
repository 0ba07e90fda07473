#include "handlers/offline/offline_processing_handler.h"

#include "core/config.h"
#include "core/event_bus.h"
#include "core/logger.h"
#include "core/ui_events.h"
#include "explorer/explorer.h"
#include "pipeline/module.h"
#include "pipeline/modules/demod/module_demod_base.h"
#include "utils/files.h"

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        OffProcessingHandler::OffProcessingHandler(std::string pipeline_id, std::string input_level, std::string input_file, std::string output_dir,
                                                   nlohmann::json parameters)
            : ui_modules(std::make_shared<std::vector<std::shared_ptr<pipeline::ProcessingModule>>>()), ui_modules_mtx(std::make_shared<std::mutex>())
        {
            try
            {
                pipeline::Pipeline found = pipeline::getPipelineFromID(pipeline_id);
                processing_thread = std::thread(&OffProcessingHandler::process, this, std::move(found), std::move(input_level), std::move(input_file),
                                                std::move(output_dir), std::move(parameters));
            }
            catch (std::exception &e)
            {
                logger->error("Error processing! %s", e.what());
            }
        }

        OffProcessingHandler::OffProcessingHandler(pipeline::Pipeline pipeline, std::string input_level, std::string input_file, std::string output_dir,
                                                   nlohmann::json parameters)
            : ui_modules(std::make_shared<std::vector<std::shared_ptr<pipeline::ProcessingModule>>>()), ui_modules_mtx(std::make_shared<std::mutex>())
        {
            processing_thread = std::thread(&OffProcessingHandler::process, this, std::move(pipeline), std::move(input_level), std::move(input_file),
                                            std::move(output_dir), std::move(parameters));
        }

        OffProcessingHandler::~OffProcessingHandler()
        {
            if (!processing_thread.joinable())
                return;
            // Released while the run goes on: the program is closing. A demodulator reading a
            // pipe that is still fed would never see its end, so it is asked to end as at the
            // end of its input (what the Abort button does) and the steps after it commit what
            // it gave them. Modules join the list as the run reaches them, so the run is asked
            // again until it ends; the program's exit watchdog bounds this wait. The list's
            // lock is only tried: the window's thread may have been stopped holding it.
            bool told = false;
            while (!processing_ended)
            {
                if (std::unique_lock<std::mutex> lock(*ui_modules_mtx, std::try_to_lock); lock.owns_lock())
                    for (auto &module : *ui_modules)
                    {
                        auto *demod = dynamic_cast<pipeline::demod::BaseDemodModule *>(module.get());
                        if (demod == nullptr || demod->stopRequested())
                            continue;
                        if (!told)
                            logger->warn("Ending %s in order: its input is taken as ended here", getName().c_str());
                        told = true;
                        demod->requestStop();
                    }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            processing_thread.join();
        }

        std::string OffProcessingHandler::getName()
        {
            std::lock_guard<std::mutex> lock(display_name_mtx);
            return display_name;
        }

        namespace
        {
            // Keeps the "Decoded ..." lines logged while a run goes: the decoders' summary of
            // what they wrote, for when the output is nothing the explorer opens. Modules log
            // from threads of their own, and other runs may log too: the run's line is the one
            // naming its output file.
            class RunSummarySink : public slog::LoggerSink
            {
            public:
                std::mutex mtx;
                std::vector<std::string> lines;

                void receive(slog::LogMsg log) override
                {
                    if (log.level != slog::LOG_INFO || log.text.rfind("Decoded ", 0) != 0)
                        return;
                    std::lock_guard<std::mutex> lock(mtx);
                    if (lines.size() < 64)
                        lines.push_back(log.text);
                }

                std::string about(const std::string &file)
                {
                    std::lock_guard<std::mutex> lock(mtx);
                    const std::string ending = " into " + file;
                    for (auto line = lines.rbegin(); line != lines.rend(); ++line)
                        if (line->size() >= ending.size() && line->compare(line->size() - ending.size(), ending.size(), ending) == 0)
                            return *line;
                    return "";
                }
            };
        } // namespace

        void OffProcessingHandler::process(pipeline::Pipeline pipeline, std::string input_level, std::string input_file, std::string output_dir,
                                           nlohmann::json parameters)
        {
            eventBus->fire_event<SetIsProcessingEvent>({});
            {
                std::lock_guard<std::mutex> lock(display_name_mtx);
                display_name = pipeline.name;
            }
            // Nothing may escape this thread: every failure is logged and the run still ends
            // with the done event and the name that lets the explorer remove it.
            try
            {
                logger->info("Starting processing pipeline %s...", pipeline.id.c_str());
                logger->debug("Input file (%s) : %s", input_level.c_str(), input_file.c_str());
                logger->debug("Output file : %s", output_dir.c_str());

                requireWritableFolder(output_dir);

                {
                    std::lock_guard<std::mutex> lock(*ui_modules_mtx);
                    ui_modules->clear();
                }

                std::string final_file;
                auto summary_sink = std::make_shared<RunSummarySink>();
                logger->add_sink(summary_sink);
                try
                {
                    pipeline.run(input_file, output_dir, parameters, input_level, true, ui_modules, ui_modules_mtx, &final_file);
                }
                catch (...)
                {
                    logger->del_sink(summary_sink);
                    throw;
                }
                logger->del_sink(summary_sink);

                logger->info("Done! Goodbye");
                logger->debug("FINAL FILE : %s", final_file.c_str());

                const nlohmann::ordered_json open_after = corvane_cfg.getSettingValue("user_interface", "open_explorer_post_processing");
                if (open_after.is_boolean() && open_after.get<bool>())
                {
                    const std::string dataset_path = output_dir + "/dataset.json";
                    std::error_code exists_ec;
                    if (std::filesystem::exists(dataset_path, exists_ec))
                    {
                        logger->info("Opening explorer!");
                        eventBus->fire_event<TryOpenFileInMainExplorerEvent>({dataset_path});
                    }
                    else if (!final_file.empty() && std::filesystem::exists(final_file, exists_ec))
                    {
                        if (explorer::ExplorerApplication::opens(final_file))
                        {
                            logger->info("Opening explorer!");
                            eventBus->fire_event<TryOpenFileInMainExplorerEvent>({final_file});
                        }
                        else
                        {
                            // Frames and other intermediate output: what was written is shown
                            // instead of a failed attempt to open it.
                            const std::string written = summary_sink->about(final_file);
                            logger->notice(written.empty() ? "Wrote " + final_file : written);
                        }
                    }
                }
            }
            catch (std::exception &e)
            {
                logger->error("Fatal error running pipeline : %s", e.what());
            }

            {
                std::lock_guard<std::mutex> lock(*ui_modules_mtx);
                ui_modules->clear();
            }
            eventBus->fire_event<SetIsDoneProcessingEvent>({});
            {
                std::lock_guard<std::mutex> lock(display_name_mtx);
                display_name = "PROCESSING_DONE";
            }
            processing_ended = true;
        }

        void OffProcessingHandler::drawContents(ImVec2 size)
        {
            const ImVec2 origin = ImGui::GetCursorScreenPos();
            std::lock_guard<std::mutex> lock(*ui_modules_mtx);
            if (ui_modules->empty())
            {
                ImGui::TextUnformatted("Done processing! You can close this, if it didn't close itself.");
                return;
            }
            const int width = (int)size.x;
            // `size` is what is left below the cursor: the modules share it in equal strips.
            const int strip = (int)size.y / (int)ui_modules->size();
            float y = origin.y;
            ImGui::PushStyleColor(ImGuiCol_TitleBg, ImGui::GetStyle().Colors[ImGuiCol_TitleBgActive]);
            for (auto &module : *ui_modules)
            {
                ImGui::SetNextWindowPos(ImVec2(origin.x, y), ImGuiCond_None, ImVec2(0, 0));
                y += strip;
                ImGui::SetNextWindowSize(ImVec2((float)width, (float)strip));
                module->drawUI(false);
            }
            ImGui::PopStyleColor();
        }
    } // namespace handlers
} // namespace corvane
