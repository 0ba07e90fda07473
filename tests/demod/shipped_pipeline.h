#pragma once

// Running the shipped generic CCSDS QPSK pipeline's own two steps (demodulator, then
// concatenated decoder, each with the parameters the pipeline file gives it) over a recording
// made by resources/recordings/, and counting the frames sent that come out whole.

#include "common/dsp/io/input_file_params.h"
#include "pipeline/modules/ccsds/ccsds_conv_concat_decoder.h"
#include "pipeline/modules/demod/module_psk_demod.h"
#include "pipeline/pipeline.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <set>
#include <string>

namespace shipped_pipeline
{
    inline const std::string RECORDINGS = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings";
    constexpr size_t FRAME_BYTES = 1024;
    constexpr size_t DATA_BYTES = 4 + 892; // sync marker and transfer frame: what the user gets

    // The parameters of one step ("soft" or "cadu") of the shipped pipeline.
    inline nlohmann::json step(const std::string &level)
    {
        std::string text = test_support::readFile(std::string(TESSARY_SOURCE_DIR) + "/resources/pipelines/ccsds_generic.json");
        nlohmann::json pipelines = nlohmann::json::parse(text, nullptr, true, true);
        return pipelines.at("ccsds_qpsk_generic").at("work").at(level).at("parameters");
    }

    inline std::set<std::string> transferFrames(const std::string &cadu)
    {
        std::set<std::string> frames;
        for (size_t at = 0; at + FRAME_BYTES <= cadu.size(); at += FRAME_BYTES)
            frames.insert(cadu.substr(at, DATA_BYTES));
        return frames;
    }

    // Runs the demodulator step on `<dir>/<name>.wav`, with `given` laid over its parameters
    // as a run's parameters are; its soft symbols go to `<dir>/<name>_out.soft`.
    inline std::shared_ptr<corvane::pipeline::demod::PSKDemodModule> demodulate(const test_support::TempDir &dir, const std::string &name,
                                                                                 nlohmann::json &given)
    {
        using namespace corvane::pipeline;
        const std::string wav = dir.file(name + ".wav");
        try_get_params_from_input_file(given, wav);
        nlohmann::json soft_step = step("soft");
        auto demod = std::make_shared<demod::PSKDemodModule>(wav, dir.file(name + "_out"), Pipeline::prepareParameters(soft_step, given));
        demod->setInputType(MODULE_DATA_FILE);
        demod->setOutputType(MODULE_DATA_FILE);
        demod->init();
        demod->process();
        return demod;
    }

    // Runs both steps on `<dir>/<name>.wav`, with `given` laid over each step's parameters as a
    // run's parameters are; returns how many of the `sent` frames of `<name>.cadu` came out whole.
    inline int framesRecovered(const test_support::TempDir &dir, const std::string &name, nlohmann::json given, size_t sent_count)
    {
        using namespace corvane::pipeline;
        demodulate(dir, name, given);
        nlohmann::json cadu_step = step("cadu");

        auto decoder = std::make_shared<ccsds::CCSDSConvConcatDecoderModule>(dir.file(name + "_out.soft"), dir.file(name + "_out"),
                                                                              Pipeline::prepareParameters(cadu_step, given));
        decoder->setInputType(MODULE_DATA_FILE);
        decoder->setOutputType(MODULE_DATA_FILE);
        decoder->init();
        decoder->process();

        std::set<std::string> sent = transferFrames(test_support::readFile(dir.file(name + ".cadu")));
        EXPECT_EQ(sent.size(), sent_count);
        int found = 0;
        for (const std::string &frame : transferFrames(test_support::readFile(dir.file(name + "_out.cadu"))))
            found += sent.count(frame);
        return found;
    }
} // namespace shipped_pipeline
