#pragma once

#include "common/dsp/complex.h"
#include "pipeline/pipeline.h"

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace ctpl
{
    class thread_pool;
}

namespace dsp
{
    template <typename T>
    class stream;
}

namespace corvane
{
    class ResultRun;

    namespace pipeline
    {
        // The live steps of a pipeline running at once while samples arrive: a sample stream
        // into the first module, byte rings between modules, a file out of the last. Every
        // module's process() is one task on the caller's pool for the whole run, so the pool
        // needs a free worker per module and must outlive stop().
        class LivePipeline
        {
        private:
            Pipeline pipeline;
            nlohmann::json parameters;
            std::string output_directory;
            std::vector<std::future<void>> module_tasks;
            std::vector<std::shared_ptr<ProcessingModule>> modules;
            // From its creation: its results never replace another run's committed meanwhile.
            std::unique_ptr<ResultRun> results;

        public:
            LivePipeline(Pipeline pipeline, nlohmann::json parameters, std::string output_directory);
            ~LivePipeline();
            LivePipeline(const LivePipeline &) = delete;
            LivePipeline &operator=(const LivePipeline &) = delete;

            // Default mode (`server` false) or server mode, which publishes the last server
            // step's bytes through "network_server". Called once.
            void start(std::shared_ptr<dsp::stream<complex_t>> stream, ctpl::thread_pool &pool, bool server = false);
            // Client mode: the chain starts with "network_client". Called once, instead of start.
            void start_client(ctpl::thread_pool &pool);
            // Ends the modules upstream first, each after it has handled what its input still
            // held, and waits for each task. Errors are logged per module. Called once.
            // False when a module failed, while it ran or as it stopped (a result it could
            // not commit): the run did not end well, whatever its owner does next.
            // `input_held_nothing`: the stream's source failed before its first sample, so no
            // module after the first commits a result (each fails saying so), as a run
            // refused at the start commits none.
            bool stop(bool input_held_nothing = false);

            // The last module's output file.
            std::string getOutputFile();
            void drawUIs();
            // The running modules, for owners that lay their windows out themselves.
            std::vector<std::shared_ptr<ProcessingModule>> getModules() { return modules; }
            // Module id -> its statistics (null for modules that report none).
            nlohmann::json getModulesStats();

        private:
            void prepare_modules(std::vector<int> step_indices);
            void prepare_module(std::string module_id);
            void startModule(size_t index, ctpl::thread_pool &pool);
            void waitForTask(size_t index);
        };
    } // namespace pipeline
} // namespace corvane
