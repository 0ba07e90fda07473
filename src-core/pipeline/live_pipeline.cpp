/*
 * Runs a chain of processing modules side by side, one pool task each, and takes it down again.
 * Either start method fills `modules` in upstream-to-downstream order, then wires, types,
 * initialises and launches them in that order. `modules` and `module_tasks` share their index, so
 * task j runs module j; a start that throws part-way leaves fewer tasks than modules, which stop()
 * allows for. stop() walks the same order, closing one input and waiting for that task before it
 * goes on, so data still in the rings can move down the chain.
 */
#include "pipeline/live_pipeline.h"
#include "common/dsp/ring_buffer.h"
#include "common/dsp/stream.h"
#include "core/exception.h"
#include "core/logger.h"
#include "libs/ctpl/ctpl.h"
#include "pipeline/module.h"
#include "pipeline/stream_link.h"
#include "utils/result_file.h"

#include <chrono>

namespace corvane
{
    namespace pipeline
    {
        // The parameter of the same name has been moved from by the time `results` is built, hence
        // `this->output_directory`. It relies on `results` being declared after
        // `output_directory`, since members are initialised in declaration order.
        LivePipeline::LivePipeline(Pipeline pipeline, nlohmann::json parameters, std::string output_directory)
            : pipeline(std::move(pipeline)), parameters(std::move(parameters)), output_directory(std::move(output_directory)),
              results(std::make_unique<ResultRun>(this->output_directory))
        {
        }

        LivePipeline::~LivePipeline()
        {
            // Only this object's references go. A task still running holds its own shared_ptr to
            // its module, so the module lives until that task ends.
            modules.clear();
            module_tasks.clear(); // futures of pool tasks: released without waiting
        }

        void LivePipeline::prepare_modules(std::vector<int> step_indices)
        {
            for (int index : step_indices)
            {
                // The size is cast to int so that a negative index compares as negative: with 4
                // steps, 0 to 3 pass, while -1 and 4 throw. Modules of earlier indices stay in
                // `modules` when this throws.
                if (index < 0 || index >= (int)pipeline.steps.size())
                    throw TESSARY_ERROR("Invalid live pipeline step!");
                auto &step = pipeline.steps[index];
                logger->info("Module %s", step.module.c_str());
                nlohmann::json params = Pipeline::prepareParameters(step.parameters, parameters);
                // The input file is empty because live input arrives through a ring or stream
                // attached later.
                modules.push_back(getModuleInstance(step.module, "", output_directory + "/" + pipeline.id, params));
            }
        }

        // For a module that is not a step of the pipeline: it gets the run's parameters as they
        // stand, so whatever it needs, such as "pkt_size", must be put there before the call.
        void LivePipeline::prepare_module(std::string module_id)
        {
            logger->info("Module %s", module_id.c_str());
            logParameters(parameters);
            modules.push_back(getModuleInstance(module_id, "", output_directory + "/" + pipeline.id, parameters));
        }

        // Must be called with rising indices from 0, because the task is appended and has to land
        // at the module's own index. init() runs on the caller's thread, so its errors reach the
        // caller of start() directly, with the modules before it already running.
        void LivePipeline::startModule(size_t index, ctpl::thread_pool &pool)
        {
            auto module = modules[index];
            module->init();
            // Set before the task is queued, so that process() cannot find its input marked closed
            // at the start.
            module->input_open = true;
            // The lambda captures the shared_ptr by value, which keeps the module alive for as
            // long as the task runs.
            module_tasks.push_back(pool.push([module](int) {
                // However process() ends, an error included, the module reads its sample
                // stream no more: its producer (a splitter output shared with a recording and
                // other VFOs, or a device) must drop what comes rather than wait for it.
                struct ReleaseInput
                {
                    ProcessingModule &module;
                    ~ReleaseInput()
                    {
                        // Ring inputs are left out here: waitForTask() releases a writer blocked
                        // on a ring whose reader has ended.
                        if (module.getInputType() == MODULE_DATA_SAMPLE_STREAM && module.input_stream)
                            module.input_stream->stopWriter();
                    }
                } release{*module};
                logger->info("Start processing...");
                module->process();
            }));
        }

        namespace
        {
            void setTypes(ProcessingModule &module, ModuleDataType input, ModuleDataType output)
            {
                // The ring has to exist before the next module is wired, because that one copies
                // this pointer as its input. Both ends then share one ring.
                if (output == MODULE_DATA_BYTE_STREAM)
                    module.output_ring = std::make_shared<dsp::RingBuffer<uint8_t>>(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
                module.setInputType(input);
                module.setOutputType(output);
            }
        } // namespace

        void LivePipeline::start(std::shared_ptr<dsp::stream<complex_t>> stream, ctpl::thread_pool &pool, bool server)
        {
            if (server)
            {
                if (pipeline.live_server_steps.empty())
                    throw TESSARY_ERROR("Pipeline does not support server mode!");
                prepare_modules(pipeline.live_server_steps);
                // Set after the steps were prepared, so among this chain's modules only
                // "network_server" receives it.
                parameters["pkt_size"] = pipeline.live_pkt_size;
                prepare_module("network_server");
            }
            else
            {
                if (pipeline.live_steps.empty())
                    throw TESSARY_ERROR("Pipeline " + pipeline.id + " has no live steps!");
                prepare_modules(pipeline.live_steps);
            }

            size_t n = modules.size();
            for (size_t i = 0; i < n; i++)
            {
                auto &module = *modules[i];
                if (i == 0)
                    module.input_stream = stream;
                else
                    module.input_ring = modules[i - 1]->output_ring;
                // With three modules the types run samples to bytes, bytes to bytes, bytes to
                // file. A single module goes straight from samples to file.
                setTypes(module, i == 0 ? MODULE_DATA_SAMPLE_STREAM : MODULE_DATA_BYTE_STREAM, i + 1 < n ? MODULE_DATA_BYTE_STREAM : MODULE_DATA_FILE);
                startModule(i, pool);
            }
        }

        void LivePipeline::start_client(ctpl::thread_pool &pool)
        {
            if (pipeline.live_client_steps.empty())
                throw TESSARY_ERROR("Pipeline does not support client mode!");
            // Set before anything is prepared, unlike in server mode, so the parameters handed
            // over for the client steps contain it too.
            parameters["pkt_size"] = pipeline.live_pkt_size;
            prepare_module("network_client");
            prepare_modules(pipeline.live_client_steps);

            size_t n = modules.size();
            for (size_t i = 0; i < n; i++)
            {
                auto &module = *modules[i];
                // Module 0 keeps a null ring although its type is a byte stream. stop() tests the
                // ring as well as the type, and so ends this module through its stop().
                if (i > 0)
                    module.input_ring = modules[i - 1]->output_ring;
                // The client receives from the network: a byte-stream input without a ring.
                setTypes(module, MODULE_DATA_BYTE_STREAM, i + 1 < n ? MODULE_DATA_BYTE_STREAM : MODULE_DATA_FILE);
                startModule(i, pool);
            }
        }

        // Polls every 10 ms instead of blocking, since the downstream module may end at any moment
        // during the wait. The last module has no neighbour, so for it this is a plain wait. get()
        // uses up the future, so this may run once per index.
        void LivePipeline::waitForTask(size_t index)
        {
            auto &task = module_tasks[index];
            while (task.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            {
                // A module whose downstream neighbour already ended may wait forever on their
                // full ring: nobody will read it, so release its writes.
                bool downstream_ended = index + 1 < module_tasks.size() &&
                                        module_tasks[index + 1].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                if (downstream_ended && modules[index]->output_ring)
                    modules[index]->output_ring->stopWriter();
            }
            task.get(); // rethrows what process() threw
        }

        bool LivePipeline::stop(bool input_held_nothing)
        {
            logger->info("Stop processing");
            bool all_well = true;
            for (size_t j = 0; j < modules.size(); j++)
            {
                // One try per module: a failure is logged and the loop goes on, so the modules
                // further down are still closed and waited for.
                try
                {
                    auto &module = *modules[j];
                    // False for modules prepared by a start that threw before launching them. They
                    // have no future to query or wait for.
                    bool started = j < module_tasks.size();
                    if (module.getInputType() == MODULE_DATA_BYTE_STREAM && module.input_ring)
                    {
                        // Marks the ring before it is closed, so that the module reading it learns
                        // of the failure and does not take an empty input for a normal end.
                        if (input_held_nothing)
                            module.input_ring->stopReaderAfterFailure();
                        // Everything upstream has ended: hand over what the link still holds first.
                        closeStreamInput(module, module.input_ring, [&] {
                            // Tells the closing call whether the reader is gone. A module that
                            // never started counts as ended, since nobody will drain its ring.
                            return !started || module_tasks[j].wait_for(std::chrono::seconds(0)) == std::future_status::ready;
                        });
                    }
                    else
                    {
                        module.input_open = false;
                        if (module.getInputType() == MODULE_DATA_SAMPLE_STREAM && module.input_stream)
                        {
                            // Both sides are released: a process() waiting for samples wakes up,
                            // and a producer waiting for room is not held by a reader that is
                            // leaving.
                            module.input_stream->stopReader();
                            module.input_stream->stopWriter();
                        }
                        module.stop();
                    }
                    if (started)
                        waitForTask(j);
                }
                catch (std::exception &e)
                {
                    // Errors thrown by process() during the run arrive here too, through the
                    // future, so a module that failed long before the stop still makes the result
                    // false.
                    logger->error("Error stopping module %d : %s", (int)j, e.what());
                    all_well = false;
                }
            }
            return all_well;
        }

        std::string LivePipeline::getOutputFile()
        {
            // Empty as well when a start was refused before it prepared its first module.
            if (modules.empty())
                return "";
            return modules.back()->getOutput();
        }

        void LivePipeline::drawUIs()
        {
            for (auto &module : modules)
                module->drawUI(true);
        }

        nlohmann::json LivePipeline::getModulesStats()
        {
            // Starts as an object, so a chain without modules gives {} and not null. Entries are
            // keyed by module id, so if two modules share an id the later one's figures stay.
            nlohmann::json stats = nlohmann::json::object();
            for (auto &module : modules)
                stats[module->getIDM()] = module->getModuleStats();
            return stats;
        }
    } // namespace pipeline
} // namespace corvane
