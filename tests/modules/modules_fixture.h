#pragma once

// Runs a file-to-file module over a committed stream and reads back what it wrote.

#include "pipeline/module.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace test_modules
{
    inline std::string data(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/modules/" + name; }

    // Splits a frame file into frames of `size` bytes.
    inline std::vector<std::vector<uint8_t>> frames(const std::vector<uint8_t> &bytes, size_t size)
    {
        std::vector<std::vector<uint8_t>> out;
        for (size_t i = 0; i + size <= bytes.size(); i += size)
            out.emplace_back(bytes.begin() + i, bytes.begin() + i + size);
        return out;
    }

    // Creates the module, runs it from the input file to a file output and returns it.
    template <typename M>
    std::shared_ptr<M> runOnFile(const std::string &input, const std::string &output_hint, const nlohmann::json &params)
    {
        auto module = std::make_shared<M>(input, output_hint, params);
        module->setInputType(corvane::pipeline::MODULE_DATA_FILE);
        module->setOutputType(corvane::pipeline::MODULE_DATA_FILE);
        module->init();
        module->process();
        return module;
    }
} // namespace test_modules
