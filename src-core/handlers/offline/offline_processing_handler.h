#pragma once

// An offline run of one pipeline over one file, as a node of the explorer's processing branch:
// the run goes on a thread of its own from construction on, the panel shows the windows of the
// modules working at the moment, and at the end the run's dataset (else its last output) is
// opened in the explorer when the configuration asks for it. The node then renames itself
// "PROCESSING_DONE", which makes the explorer remove it. A node released while its run goes
// on (the window closing, or its display lost) asks the run to end in order first: the
// demodulator ends as at the end of its input and the later steps commit what it gave them.

#include "handlers/handler.h"
#include "pipeline/pipeline.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        class ProcessingModule;
    }

    namespace handlers
    {
        class OffProcessingHandler : public Handler
        {
        public:
            std::shared_ptr<std::vector<std::shared_ptr<pipeline::ProcessingModule>>> ui_modules;
            std::shared_ptr<std::mutex> ui_modules_mtx;

        private:
            std::thread processing_thread;
            std::atomic<bool> processing_ended{false};
            std::string display_name = "Pipeline";
            std::mutex display_name_mtx;

        public:
            // Looks the pipeline up by ID; an unknown one is logged ("Error processing! ...")
            // and nothing runs.
            OffProcessingHandler(std::string pipeline_id, std::string input_level, std::string input_file, std::string output_dir,
                                 nlohmann::json parameters);
            // Runs on copies of every argument.
            OffProcessingHandler(pipeline::Pipeline pipeline, std::string input_level, std::string input_file, std::string output_dir,
                                 nlohmann::json parameters);
            // Asks a run in progress to end in order, then waits for it.
            ~OffProcessingHandler() override;

            // The body of the processing thread.
            void process(pipeline::Pipeline pipeline, std::string input_level, std::string input_file, std::string output_dir,
                         nlohmann::json parameters);

            void drawMenu() override {}
            void drawContents(ImVec2 size) override;
            std::string getName() override;
            std::string getID() override { return "processing_handler"; }
        };
    } // namespace handlers
} // namespace corvane
