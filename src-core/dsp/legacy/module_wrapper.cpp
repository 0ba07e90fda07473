#include "dsp/legacy/module_wrapper.h"

#include "common/dsp/ring_buffer.h"
#include "core/logger.h"
#include "dsp/block_settings.h"
#include "pipeline/module.h"
#include "pipeline/stream_link.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace corvane::ndsp
{
    namespace
    {
        // Larger output buffers are refused: the value comes from flowgraph files, and each
        // buffer is allocated at that size.
        constexpr int MAX_OUTSIZE = 16 * 1024 * 1024;

        // A directory only this user can enter, for whatever files the module writes: a fixed
        // name in a shared temporary directory could be pre-created or linked by anyone.
        std::string makePrivateDirectory()
        {
            std::string base;
            const char *runtime = std::getenv("XDG_RUNTIME_DIR");
            std::error_code ec;
            if (runtime != nullptr && *runtime != '\0' && std::filesystem::is_directory(runtime, ec))
                base = runtime;
            else
                base = std::filesystem::temp_directory_path(ec).string();
            if (base.empty())
                base = "/tmp";
            std::string pattern = base + "/tessary-module-XXXXXX";
            std::vector<char> name(pattern.begin(), pattern.end());
            name.push_back('\0');
            if (mkdtemp(name.data()) == nullptr)
                throw TESSARY_ERROR("Could not create a private directory in " + base + " for the wrapped module: " + std::strerror(errno));
            return name.data();
        }
    } // namespace

    ModuleWrapperBlock::ModuleWrapperBlock() : Block("module_wrapper", {{"in", INT8, nullptr, nullptr}}, {{"out", UINT8, nullptr, nullptr}})
    {
        // Taken up at the next start: a running block shows them unchangeable.
        auto disabled_while_running = [this](nlohmann::ordered_json &entry)
        {
            if (is_running)
                entry["disable"] = true;
        };
        setting_table = {
            boundSetting("module", "string", module_id).describedBy(disabled_while_running),
            customSetting("cfg", "json", [this] { return module_cfg; }, [this](const nlohmann::json &value) { module_cfg = value; })
                .describedBy(disabled_while_running),
            boundSetting("outsize", "json", outsize,
                         [](const nlohmann::json &value)
                         {
                             int n = readIntSetting(value);
                             if (n < 0 || n > MAX_OUTSIZE)
                                 throw TESSARY_ERROR("outsize must be between 0 and " + std::to_string(MAX_OUTSIZE) + " bytes, not " +
                                                     std::to_string(n));
                             return n;
                         })
                .describedBy(disabled_while_running),
            statSetting("stat",
                        [this]
                        {
                            std::shared_ptr<pipeline::ProcessingModule> m = module;
                            return m ? m->getModuleStats() : nlohmann::json();
                        }),
        };
    }

    ModuleWrapperBlock::~ModuleWrapperBlock()
    {
        // A block destroyed while running was never stopped: end the helper threads rather
        // than terminate the process in the thread destructors.
        if (module_thread || output_thread.joinable())
        {
            logger->error("Module wrapper destroyed without stop(); ending its module");
            shutdown(false);
        }
    }

    void ModuleWrapperBlock::start()
    {
        if (is_running || block_thread.joinable())
            throw TESSARY_ERROR("Block wasn't properly stopped before start() was called again!");

        std::string dir = makePrivateDirectory();
        std::shared_ptr<pipeline::ProcessingModule> instance;
        try
        {
            instance = pipeline::getModuleInstance(module_id, "", dir + "/modulewrapper", module_cfg);
        }
        catch (...)
        {
            std::error_code ec;
            std::filesystem::remove(dir, ec);
            throw;
        }
        if (!work_dir.empty() && work_dir != dir)
        {
            std::error_code ec;
            std::filesystem::remove(work_dir, ec); // only when the last run left it empty
        }
        work_dir = dir;
        module = instance;

        auto in_ring = std::make_shared<dsp::RingBuffer<uint8_t>>(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
        auto out_ring = std::make_shared<dsp::RingBuffer<uint8_t>>(dsp::RingBuffer<uint8_t>::DEFAULT_FILL_LIMIT);
        module->input_ring = in_ring;
        module->output_ring = out_ring;
        module->setInputType(pipeline::MODULE_DATA_BYTE_STREAM);
        module->setOutputType(pipeline::MODULE_DATA_BYTE_STREAM);
        module->init();
        module->input_open = true;

        abandon_output = false;
        module_running = true;
        // Once process() has returned nothing more is written: the output side sends what is
        // queued and ends, and input that still arrives is dropped instead of filling a ring
        // nobody reads.
        module_thread = std::make_unique<pipeline::ModuleThread>(module, [in_ring, out_ring] {
            out_ring->stopReader();
            in_ring->stopWriter();
        });
        output_thread = std::thread(&ModuleWrapperBlock::work2, this);
        try
        {
            Block::start();
        }
        catch (...)
        {
            shutdown(false);
            throw;
        }
    }

    void ModuleWrapperBlock::stop(bool stop_proper, bool force)
    {
        if (force && module && module->input_ring)
            module->input_ring->stopWriter(); // a work() waiting for room returns
        Block::stop(stop_proper, force);
        shutdown(false);
        if (!work_dir.empty())
        {
            std::error_code ec;
            std::filesystem::remove(work_dir, ec); // kept when the module left files in it
        }
    }

    void ModuleWrapperBlock::shutdown(bool drain)
    {
        if (!module)
            return;
        const auto &in_ring = module->input_ring;
        const auto &out_ring = module->output_ring;
        if (drain && module_thread && !module_thread->done())
        {
            // Everything queued reaches the module before its input ends.
            pipeline::closeStreamInput(*module, in_ring, [this] { return module_thread->done(); });
        }
        else
        {
            module->input_open = false;
            module->stop();
            if (!drain)
            {
                abandon_output = true;
                if (out_ring)
                {
                    out_ring->stopReader();
                    out_ring->stopWriter();
                }
            }
            if (in_ring)
            {
                in_ring->stopReader();
                in_ring->stopWriter();
            }
        }
        if (module_thread)
        {
            module_thread->join();
            try
            {
                module_thread->rethrow();
            }
            catch (std::exception &e)
            {
                logger->error("Module %s in %s failed : %s", module_id.c_str(), block_id.c_str(), e.what());
            }
            module_thread.reset();
        }
        // The module has ended, so its output ring is closed and the output thread ends
        // once it has sent what was queued.
        if (output_thread.joinable())
            output_thread.join();
        module_running = false;
        if (out_ring)
        {
            out_ring->stopReader();
            out_ring->stopWriter();
        }
    }

    bool ModuleWrapperBlock::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        DSPBuffer in;
        in_stream.filled_queue.wait_dequeue(in);
        if (in.is_terminator())
        {
            shutdown(true);
            if (in.type == TERMINATOR_PROPAGATE)
                outputs[0].stream->send_terminator();
            in_stream.free_queue.wait_enqueue(in);
            return true;
        }
        // A stopped writer (the module has ended) drops the bytes.
        uint32_t done = 0;
        while (done < in.size)
        {
            int n = (int)std::min<uint32_t>(in.size - done, 1u << 30);
            if (module->input_ring->write(in.samples<uint8_t>() + done, n) < 0)
                break;
            done += (uint32_t)n;
        }
        in_stream.free_queue.wait_enqueue(in);
        return false;
    }

    void ModuleWrapperBlock::work2()
    {
        std::shared_ptr<dsp::RingBuffer<uint8_t>> ring = module->output_ring;
        DSPStream &out_stream = *outputs[0].stream;
        std::vector<uint8_t> chunk;
        while (module_running && !abandon_output)
        {
            int size = outsize.load();
            if (size <= 0)
            {
                // No output wanted: wait without spinning until the module has ended.
                if (ring->readerStopped())
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            // Read first, then take an output buffer: a buffer taken from the stream can only
            // go back by being sent, so none is taken for a read that brings nothing.
            chunk.resize((size_t)size);
            int got = 0;
            int r = ring->read(chunk.data(), size, &got);
            if (abandon_output)
                break;
            int n = r == size ? size : got;
            if (n > 0)
            {
                DSPBuffer b = out_stream.alloc((size_t)size);
                std::memcpy(b.data, chunk.data(), (size_t)n);
                b.type = SAMPLES;
                b.max_size = (uint32_t)size;
                b.size = (uint32_t)n;
                out_stream.filled_queue.wait_enqueue(b);
            }
            if (r != size)
                break; // the module has ended and all it wrote has gone out
        }
    }
} // namespace corvane::ndsp
