#pragma once

// Modules the pipeline tests run: a demodulator-like module that turns complex samples into
// soft bytes (from a cf32 file or a live sample stream), and a byte-copy module on the
// file-or-stream base standing in for a decoder. The test plugin registers the same two.

#include "common/dsp/ring_buffer.h"
#include "common/dsp/stream.h"
#include "pipeline/filestream_to_filestream.h"
#include "pipeline/module.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <stdexcept>
#include <vector>

namespace test_pipeline
{
    using namespace corvane::pipeline;

    // Two soft bytes per sample, I then Q: value × gain, rounded and clipped to ±127.
    inline void samplesToSoft(const complex_t *in, int count, double gain, std::vector<int8_t> &out)
    {
        out.resize((size_t)count * 2);
        auto soft = [gain](float v) { return (int8_t)std::clamp<double>(std::lround(v * gain), -127, 127); };
        for (int i = 0; i < count; i++)
        {
            out[2 * i] = soft(in[i].real);
            out[2 * i + 1] = soft(in[i].imag);
        }
    }

    class SampleDemodModule : public ProcessingModule
    {
        double gain;
        int64_t fail_after; // throw once this many bytes were written; -1 never
        std::ofstream output;
        std::atomic<uint64_t> written{0};

    public:
        SampleDemodModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            : ProcessingModule(input_file, output_file_hint, parameters.is_object() ? parameters : nlohmann::json::object())
        {
            gain = this->parameters.value("gain", 100.0);
            fail_after = this->parameters.value("fail_after", (int64_t)-1);
        }
        static std::string getID() { return "test_sample_demod"; }
        static nlohmann::json getParams() { return {{"gain", {{"type", "float"}, {"value", 100}, {"description", "Soft symbol scale"}}}}; }
        static std::shared_ptr<ProcessingModule> getInstance(std::string in, std::string hint, nlohmann::json params)
        {
            return std::make_shared<SampleDemodModule>(in, hint, params);
        }

        std::vector<ModuleDataType> getInputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_SAMPLE_STREAM}; }
        std::vector<ModuleDataType> getOutputTypes() override { return {MODULE_DATA_FILE, MODULE_DATA_BYTE_STREAM}; }
        std::string getIDM() override { return getID(); }
        void drawUI(bool) override {}
        nlohmann::json getModuleStats() override { return {{"written", (uint64_t)written}}; }

        void init() override
        {
            // What reached the module, for tests that check how parameters travel.
            std::ofstream(output_file_hint + ".demod_params.json") << parameters.dump();
            output_file = output_file_hint + ".soft";
            if (output_type == MODULE_DATA_FILE)
            {
                output.open(output_file, std::ios::binary | std::ios::trunc);
                if (!output)
                    throw std::runtime_error("cannot write " + output_file);
            }
        }

        void process() override
        {
            std::vector<int8_t> soft;
            if (input_type == MODULE_DATA_FILE)
            {
                std::ifstream in(input_file, std::ios::binary);
                if (!in)
                    throw std::runtime_error("cannot read " + input_file);
                std::vector<complex_t> samples(4096);
                while (in)
                {
                    in.read((char *)samples.data(), (std::streamsize)(samples.size() * sizeof(complex_t)));
                    int n = (int)(in.gcount() / sizeof(complex_t));
                    if (n > 0 && !emit(samples.data(), n, soft))
                        break;
                }
            }
            else
            {
                // Reads until the stream ends: what was queued before a stop is still handled.
                while (true)
                {
                    int n = input_stream->read();
                    if (n <= 0)
                    {
                        input_stream->flush();
                        if (n < 0)
                            break;
                        continue;
                    }
                    bool go_on = emit(input_stream->readBuffer, n, soft);
                    input_stream->flush();
                    if (!go_on)
                        break;
                }
            }
            output.close();
        }

    private:
        // False once the bytes can no longer go anywhere.
        bool emit(const complex_t *samples, int n, std::vector<int8_t> &soft)
        {
            samplesToSoft(samples, n, gain, soft);
            if (fail_after >= 0 && (int64_t)(written + soft.size()) > fail_after)
                throw std::runtime_error("demodulator gave up");
            written += soft.size();
            if (output_type == MODULE_DATA_FILE)
            {
                output.write((const char *)soft.data(), (std::streamsize)soft.size());
                return true;
            }
            return output_ring->write((uint8_t *)soft.data(), (int)soft.size()) >= 0;
        }
    };

    // Copies its input to its output in blocks of "block_size" bytes, the last one short.
    // "taken_meanwhile": bytes another run commits under this module's output name while it
    // copies (after its last block, before its own commit).
    class ByteCopyModule : public base::FileStreamToFileStreamModule
    {
        int block_size;
        bool fail_at_once;
        std::string taken_meanwhile;
        bool plant = false;

    public:
        ByteCopyModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters)
            : FileStreamToFileStreamModule(input_file, output_file_hint, parameters.is_object() ? parameters : nlohmann::json::object())
        {
            block_size = this->parameters.value("block_size", 4096);
            fail_at_once = this->parameters.value("fail", false);
            output_extension = this->parameters.value("extension", std::string(".copy"));
            plant = this->parameters.contains("taken_meanwhile");
            if (plant)
                taken_meanwhile = this->parameters["taken_meanwhile"].get<std::string>();
        }
        static std::string getID() { return "test_byte_copy"; }
        static nlohmann::json getParams() { return {{"block_size", 4096}, {"extension", ".copy"}}; }
        static std::shared_ptr<ProcessingModule> getInstance(std::string in, std::string hint, nlohmann::json params)
        {
            return std::make_shared<ByteCopyModule>(in, hint, params);
        }

        std::string getIDM() override { return getID(); }
        void drawUI(bool) override {}

        void process() override
        {
            if (fail_at_once)
                throw std::runtime_error("decoder gave up");
            std::vector<uint8_t> buffer(block_size);
            while (should_run())
            {
                int64_t n = read_data(buffer.data(), buffer.size());
                if (n > 0)
                    write_data(buffer.data(), (uint64_t)n);
            }
            if (plant)
                std::ofstream(output_file, std::ios::binary) << taken_meanwhile;
            cleanup();
        }
    };

    inline void registerTestModules(std::vector<ModuleEntry> &registry)
    {
        registry.push_back({SampleDemodModule::getID(), SampleDemodModule::getParams(), SampleDemodModule::getInstance});
        registry.push_back({ByteCopyModule::getID(), ByteCopyModule::getParams(), ByteCopyModule::getInstance});
    }
} // namespace test_pipeline
