// Pipeline description files as they lie in a resource folder: the input is a pipeline file
// and, after a zero byte, a fragment it may include as "inc.json.inc". Loading and parsing
// must log bad descriptions and never crash, hang or leave an invalid record.

#include "core/logger.h"
#include "pipeline/module.h"
#include "pipeline/pipeline.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace
{
    struct Setup
    {
        std::string dir;
        Setup()
        {
            initLogger();
            logger->set_level(slog::LOG_CRIT);
            char name[] = "/tmp/tessary-fuzz-pipelines-XXXXXX";
            dir = mkdtemp(name) ? name : "/tmp";
            corvane::pipeline::modules_registry.push_back({"known_module", nullptr, nullptr});
        }
    };
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Setup setup;
    std::string text((const char *)data, size);
    size_t split = text.find('\0');
    std::string file = text.substr(0, split);
    std::string fragment = split == std::string::npos ? "" : text.substr(split + 1);
    std::ofstream(setup.dir + "/a.json", std::ios::binary | std::ios::trunc) << file;
    std::ofstream(setup.dir + "/inc.json.inc", std::ios::binary | std::ios::trunc) << fragment;

    using namespace corvane::pipeline;
    pipelines_system_json = nlohmann::ordered_json::object();
    loadPipeline(setup.dir + "/a.json");
    pipelines_json = pipelines_system_json;
    parsePipelines();
    for (auto &p : pipelines)
    {
        if (p.steps.empty() || !pipelines_json.contains(p.id))
            std::abort();
        (void)getPipelineFromID(p.id);
    }
    return 0;
}
