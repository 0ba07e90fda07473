#include "common/dsp/ring_buffer.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "pipeline/module.h"
#include "pipeline/pipeline.h"
#include "pipeline/stream_link.h"
#include "utils/result_file.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace corvane
{
    namespace pipeline
    {
        nlohmann::json Pipeline::prepareParameters(nlohmann::json &module_params, nlohmann::json &pipeline_params)
        {
            nlohmann::json params = module_params;
            for (auto &item : pipeline_params.items())
                params[item.key()] = item.value();

            logParameters(params);
            return params;
        }

        void logParameters(const nlohmann::json &params)
        {
            logger->debug("Parameters :");
            // Values can be any bytes a command line or file name held: never fail on them here.
            for (auto &item : params.items())
            {
                std::string key = item.key();
                std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
                // Debug logs end up in files and bug reports: never a secret in the clear.
                bool secret = key.find("password") != std::string::npos || key.find("secret") != std::string::npos || key.find("token") != std::string::npos;
                logger->debug("   - %s : %s", item.key().c_str(), secret ? "\"********\"" : item.value().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
            }
        }

        namespace
        {
            // A file named by a description must stay inside the run's output directory.
            std::string overrideInput(const std::string &output_directory, const Pipeline::PipelineStep &step)
            {
                std::filesystem::path name(step.input_override);
                bool escapes = name.is_absolute();
                for (auto &part : name)
                    escapes |= part == "..";
                if (escapes)
                    throw TESSARY_ERROR("Step " + step.level + " reads " + step.input_override + ", which is outside the output directory");
                return output_directory + "/" + step.input_override;
            }

            class ModuleListPublisher
            {
                bool enabled;
                std::shared_ptr<std::vector<std::shared_ptr<ProcessingModule>>> list;
                std::shared_ptr<std::mutex> mutex;

            public:
                ModuleListPublisher(bool enabled, std::shared_ptr<std::vector<std::shared_ptr<ProcessingModule>>> list, std::shared_ptr<std::mutex> mutex)
                    : enabled(enabled && list && mutex), list(std::move(list)), mutex(std::move(mutex))
                {
                }
                void add(const std::shared_ptr<ProcessingModule> &module)
                {
                    if (!enabled)
                        return;
                    std::lock_guard<std::mutex> lock(*mutex);
                    list->push_back(module);
                }
                void clear()
                {
                    if (!enabled)
                        return;
                    std::lock_guard<std::mutex> lock(*mutex);
                    list->clear();
                }
            };

            bool offers(const std::vector<ModuleDataType> &types, ModuleDataType type)
            {
                return std::find(types.begin(), types.end(), type) != types.end();
            }

            bool isDamage(const std::exception_ptr &error)
            {
                try
                {
                    std::rethrow_exception(error);
                }
                catch (DamagedInputError &)
                {
                    return true;
                }
                catch (...)
                {
                    return false;
                }
            }

            // The first two modules on two threads, joined by a byte ring: the demodulator's
            // soft symbols never reach a file. Whichever ends first, the other is brought to an
            // orderly end and both threads are joined before an error goes on.
            void runConcurrently(std::shared_ptr<ProcessingModule> first, std::shared_ptr<ProcessingModule> second, ModuleListPublisher &published)
            {
                logger->info("Both 2 first modules can be run at once!");
                first->setInputType(MODULE_DATA_FILE);
                first->setOutputType(MODULE_DATA_BYTE_STREAM);
                auto ring = std::make_shared<dsp::RingBuffer<uint8_t>>(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
                first->output_ring = ring;
                second->input_ring = ring;
                second->setInputType(MODULE_DATA_BYTE_STREAM);
                second->setOutputType(MODULE_DATA_FILE);
                second->input_open = true;

                first->init();
                second->init();
                published.add(first);
                published.add(second);

                // Nothing more will come. Damage keeps what was made of the input before it; any
                // other failure (an input refused once it ended: a named pipe given a header
                // alone) leaves nothing of which a result is made, as a run of one step after
                // the other would never have started the second.
                ModuleThread producer(first, [ring](const std::exception_ptr &error) {
                    if (error && !isDamage(error))
                        ring->stopReaderAfterFailure();
                    else
                        ring->stopReader();
                });
                ModuleThread consumer(second, [ring, first] { ring->stopWriter(); first->stop(); }); // nobody reads any more
                producer.join();
                closeStreamInput(*second, ring, [&] { return consumer.done(); });
                consumer.join();
                published.clear();

                // A damaged input is reported after the consumer's own failure, which would
                // otherwise go unsaid.
                std::exception_ptr damage;
                try
                {
                    producer.rethrow();
                }
                catch (DamagedInputError &)
                {
                    damage = std::current_exception();
                }
                consumer.rethrow();
                if (damage)
                    std::rethrow_exception(damage);
            }

            // Runs one step; a damaged input is kept in `damage` (the first one counts) and
            // the run goes on with the results up to the break.
            template <typename F>
            void keepingDamage(std::exception_ptr &damage, F step)
            {
                try
                {
                    step();
                }
                catch (DamagedInputError &)
                {
                    if (!damage)
                        damage = std::current_exception();
                }
            }

            // The run's input must exist and be at a level the pipeline has (or be a dataset,
            // for products only). True for a dataset.
            bool checkInput(const Pipeline &pipeline, const std::string &input_file, const std::string &input_level)
            {
                std::error_code ec;
                if (!std::filesystem::exists(input_file, ec))
                {
                    // Thrown, not only logged: callers and the command's exit status must learn of it.
                    throw TESSARY_ERROR("Input file " + input_file + " does not exist!");
                }

                std::filesystem::path input_path(input_file);
                bool input_is_dataset = input_path.stem() == "dataset" && input_path.extension() == ".json";
                bool level_known = false;
                for (auto &step : pipeline.steps)
                    level_known |= step.level == input_level;
                if (!level_known && !input_is_dataset)
                    throw TESSARY_ERROR("Pipeline " + pipeline.id + " has no level " + input_level + "!");
                return input_is_dataset;
            }

            // With a baseband input, the first two modules on two threads when the first can
            // stream to the second. Returns the first step still to run: 2 after they ran (the
            // data then at the second's level, its output in last_output), 0 otherwise.
            size_t runFirstPair(Pipeline &pipeline, const std::string &input_file, const std::string &output_directory, const std::string &hint,
                                nlohmann::json &parameters, std::string &input_level, std::string &last_output, ModuleListPublisher &published,
                                std::exception_ptr &damage)
            {
                auto &steps = pipeline.steps;
                size_t start_index = 0;
                bool multi_disabled = parameters.is_object() && parameters.contains("disable_multi_modules");
                if (input_level == "baseband" && !multi_disabled && steps.size() > 2 && !steps[1].module.empty() && !steps[2].module.empty())
                {
                    logger->info("Checking the 2 first modules...");
                    if (!moduleExists(steps[1].module) || !moduleExists(steps[2].module))
                        throw TESSARY_ERROR("Module " + steps[1].module + " or " + steps[2].module + " is not registered. Cancelling pipeline.");

                    std::shared_ptr<ProcessingModule> pair[2];
                    for (int i = 0; i < 2; i++)
                    {
                        auto &step = steps[1 + i];
                        nlohmann::json params = Pipeline::prepareParameters(step.parameters, parameters);
                        std::string input = step.input_override.empty() ? input_file : overrideInput(output_directory, step);
                        pair[i] = getModuleInstance(step.module, input, hint, params);
                    }

                    if (offers(pair[0]->getOutputTypes(), MODULE_DATA_BYTE_STREAM) && offers(pair[1]->getInputTypes(), MODULE_DATA_BYTE_STREAM))
                    {
                        keepingDamage(damage, [&] { runConcurrently(pair[0], pair[1], published); });
                        last_output = pair[1]->getOutput();
                        input_level = steps[2].level;
                        start_index = 2;
                    }
                }
                return start_index;
            }

            // The steps after input_level, from start_index on, one after the other on this
            // thread, each reading the output of the one before. Returns the last output.
            std::string runSteps(Pipeline &pipeline, size_t start_index, const std::string &input_file, const std::string &output_directory,
                                 const std::string &hint, nlohmann::json &parameters, const std::string &input_level, std::string last_output,
                                 ModuleListPublisher &published, std::exception_ptr &damage)
            {
                auto &steps = pipeline.steps;
                bool at_input = false;
                for (size_t i = start_index; i < steps.size(); i++)
                {
                    auto &step = steps[i];
                    if (!at_input)
                    {
                        at_input = step.level == input_level;
                        logger->info("Data is already at level %s, skipping", step.level.c_str());
                        continue;
                    }

                    logger->info("Processing data to level %s", step.level.c_str());
                    if (step.module.empty() || !moduleExists(step.module))
                        throw TESSARY_ERROR("Module " + step.module + " is not registered. Cancelling pipeline.");

                    nlohmann::json params = Pipeline::prepareParameters(step.parameters, parameters);
                    std::string input = !step.input_override.empty() ? overrideInput(output_directory, step)
                                        : !last_output.empty()      ? last_output
                                                                    : input_file;
                    auto module = getModuleInstance(step.module, input, hint, params);
                    module->setInputType(MODULE_DATA_FILE);
                    module->setOutputType(MODULE_DATA_FILE);
                    module->init();
                    published.add(module);
                    keepingDamage(damage, [&] { module->process(); });
                    published.clear();
                    last_output = module->getOutput();
                }
                return last_output;
            }

            // Products from the run's dataset, when there is one and the configuration asks for
            // them; their failure is logged, the run's result stands.
            void processProducts(bool input_is_dataset, const std::string &input_file, const std::string &output_directory, const std::string &hint,
                                 ModuleListPublisher &published)
            {
                std::error_code ec;
                bool has_dataset = std::filesystem::exists(output_directory + "/dataset.json", ec);
                bool process_products = false;
                if (has_dataset || input_is_dataset)
                    process_products = corvane_cfg.getValueFromCorvaneGeneral<bool>("auto_process_products");
                if (process_products)
                {
                    logger->debug("Products processing is enabled! Starting processing module.");
                    std::string dataset = input_is_dataset ? input_file : output_directory + "/dataset.json";
                    auto products = getModuleInstance("products_processor", dataset, hint, nlohmann::json(""));
                    products->setInputType(MODULE_DATA_FILE);
                    products->setOutputType(MODULE_DATA_FILE);
                    try
                    {
                        products->init();
                        published.add(products);
                        products->process();
                        published.clear();
                    }
                    catch (std::exception &e)
                    {
                        logger->error("Error processing products : %s", e.what());
                        published.clear();
                    }
                }
            }
        } // namespace

        void Pipeline::run(std::string input_file, std::string output_directory, nlohmann::json parameters, std::string input_level,
                           bool publish_modules,
                           std::shared_ptr<std::vector<std::shared_ptr<ProcessingModule>>> module_list,
                           std::shared_ptr<std::mutex> module_list_mutex,
                           std::string *final_file)
        {
            const bool input_is_dataset = checkInput(*this, input_file, input_level);
            const ResultRun results(output_directory);

            logger->debug("Starting %s", id.c_str());
            ModuleListPublisher published(publish_modules, module_list, module_list_mutex);
            const std::string hint = output_directory + "/" + id;
            std::string last_output;
            std::exception_ptr damage;
            size_t start_index = runFirstPair(*this, input_file, output_directory, hint, parameters, input_level, last_output, published, damage);
            last_output = runSteps(*this, start_index, input_file, output_directory, hint, parameters, input_level, last_output, published, damage);
            processProducts(input_is_dataset, input_file, output_directory, hint, published);
            if (damage)
            {
                published.clear();
                std::rethrow_exception(damage);
            }

            eventBus->fire_event<events::PipelineDoneProcessingEvent>({id, output_directory});
            if (final_file != nullptr)
                *final_file = last_output;
        }
    } // namespace pipeline
} // namespace corvane
