#pragma once

#include "dsp/block.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace dsp
{
    template <typename T>
    class RingBuffer;
}

namespace corvane
{
    namespace pipeline
    {
        class ProcessingModule;
        class ModuleThread;
    } // namespace pipeline
} // namespace corvane

namespace corvane::ndsp
{
    // Runs a pipeline module between byte streams inside a flowgraph: input bytes (int8)
    // go into the module's input ring, what it writes to its output ring leaves in buffers
    // of `outsize` bytes (uint8). Each start() makes a new module instance and new rings.
    //
    // The end of the input stream drains the whole chain before the terminator goes on: the
    // module reads everything queued, finishes its process(), and the output side sends what
    // remains, a last short buffer included. stop() instead abandons what is still queued.
    class ModuleWrapperBlock : public Block
    {
    public:
        std::string module_id;          // "module": registry id
        nlohmann::json module_cfg;      // "cfg": parameters of the module
        std::shared_ptr<pipeline::ProcessingModule> module;
        std::atomic<int> outsize{1024}; // "outsize": bytes per output buffer, read before each one

    private:
        std::unique_ptr<pipeline::ModuleThread> module_thread;
        std::thread output_thread;
        std::atomic<bool> module_running{false};
        std::atomic<bool> abandon_output{false}; // stop(): queued output is dropped
        std::string work_dir;                    // private directory for files the module writes

    public:
        ModuleWrapperBlock();
        ~ModuleWrapperBlock() override;

        // Throws the registry's or the module's error when the module cannot be made or
        // does not take and give byte streams; the block is then not running.
        void start() override;
        void stop(bool stop_proper = false, bool force = false) override;
        bool work() override;

    private:
        // Body of the output thread.
        void work2();
        // Ends the module and both helper threads; `drain` lets queued bytes through first.
        void shutdown(bool drain);
    };
} // namespace corvane::ndsp
