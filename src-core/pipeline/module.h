#pragma once

#include "common/dsp/complex.h"
#include "core/exception.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    template <typename T>
    class stream;
    template <typename T>
    class RingBuffer;
} // namespace dsp

namespace corvane
{
    namespace pipeline
    {
        // Thrown by a module whose input is damaged (a recording broken part-way or failing a
        // checksum) or could not be read to its end (a read error), after it kept the results
        // of what it could read: a pipeline still runs its later steps on them, then ends with
        // this error, so the damage is never reported as success.
        class DamagedInputError : public corvane_exception_t
        {
        public:
            using corvane_exception_t::corvane_exception_t;
        };

        // What a module reads or writes. The numbers appear in error messages.
        enum ModuleDataType : int32_t
        {
            MODULE_DATA_FILE = 0,          // input_file, or a file named by getOutput()
            MODULE_DATA_BYTE_STREAM = 1,   // input_ring / output_ring, shared with the neighbour
            MODULE_DATA_SAMPLE_STREAM = 2, // complex samples from input_stream
        };

        // Base of every pipeline module: one input, one output, all the work inside process()
        // on the thread that calls it. Runners choose the data types, attach rings or streams,
        // call init() and then process(). Modules are created with make_shared of their
        // concrete class and released through that pointer (plugins compile against this
        // layout, so the order of the virtual operations and of the fields is fixed).
        class ProcessingModule
        {
        public:
            nlohmann::json parameters;
            std::string input_file;
            // Output path without extension: the output directory, a slash and the pipeline id.
            std::string output_file_hint;
            // What the module produced; empty until it sets it (as a rule in init()). A module
            // writing a file updates it once the file took its name, which may be a numbered
            // one (see commitResult).
            std::string output_file;
            ModuleDataType input_type = MODULE_DATA_FILE;
            ModuleDataType output_type = MODULE_DATA_FILE;
            // The input has no size (a ring or a stream).
            bool input_is_stream = false;
            std::shared_ptr<dsp::RingBuffer<uint8_t>> input_ring;
            std::shared_ptr<dsp::RingBuffer<uint8_t>> output_ring;
            std::shared_ptr<dsp::stream<complex_t>> input_stream;
            std::shared_ptr<void> output_stream; // reserved for a sample-stream output
            // True while the producer upstream still feeds input_ring or input_stream.
            std::atomic<bool> input_open{false};

        public:
            ProcessingModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
            ProcessingModule(const ProcessingModule &) = delete;
            ProcessingModule &operator=(const ProcessingModule &) = delete;

            virtual std::vector<ModuleDataType> getInputTypes() { return {MODULE_DATA_FILE}; }
            virtual std::vector<ModuleDataType> getOutputTypes() { return {MODULE_DATA_FILE}; }
            // Opens inputs and outputs for the chosen types and sets output_file.
            virtual void init() {}
            // Asks a running process() to finish; the runner clears input_open first.
            virtual void stop() {}
            // The whole work; returns when the input is exhausted.
            virtual void process() = 0;
            // The status panel: a free window when `window`, else a panel in the caller's layout.
            virtual void drawUI(bool window) = 0;
            // Current figures for status pages; null when the module has none.
            virtual nlohmann::json getModuleStats() { return nullptr; }
            virtual std::string getIDM() = 0;

            // Both store the type before checking it, and throw when the module does not
            // offer it.
            void setInputType(ModuleDataType type);
            void setOutputType(ModuleDataType type);
            ModuleDataType getInputType() { return input_type; }
            ModuleDataType getOutputType() { return output_type; }
            std::string getOutput() { return output_file; }
        };

        // One registered module: its id as pipelines name it, its parameter descriptions
        // (or null) and its factory (input file, output file hint, parameters).
        struct ModuleEntry
        {
            std::string id;
            nlohmann::json params;
            std::function<std::shared_ptr<ProcessingModule>(std::string, std::string, nlohmann::json)> getInstance;
        };

        // Every module the core and the plugins offer, in registration order; the first
        // entry with an id wins.
        extern std::vector<ModuleEntry> modules_registry;

        // Fired once at start-up after the built-in modules are in, so plugins add theirs.
        struct RegisterModulesEvent
        {
            std::vector<ModuleEntry> &modules_registry;
        };

        bool moduleExists(std::string id);
        // Whether any registered module lists the parameter: a pipeline hands its run's keys to
        // every step, so a key one module does not know may well be another step's.
        bool someModuleReads(const std::string &key);
        // Throws corvane_exception_t "Could not find module <id>" for an unknown id.
        std::shared_ptr<ProcessingModule> getModuleInstance(std::string id, std::string input_file, std::string output_file_hint, nlohmann::json parameters);
    } // namespace pipeline
} // namespace corvane
