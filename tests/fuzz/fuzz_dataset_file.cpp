// libFuzzer target: a "dataset.json" from outside must never crash the dataset reader, no entry
// it accepts may lead outside the dataset's folder, and each entry is one of the products listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/logger.h"
#include "products/dataset.h"

namespace
{
    std::string directory;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT);
    directory = (std::filesystem::temp_directory_path() / ("fuzz_dataset_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(directory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string path = directory + "/dataset.json";
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), (std::streamsize)size);
    corvane::products::DataSet set;
    try
    {
        set.load(path);
    }
    catch (const std::exception &)
    {
        return 0;
    }
    // Each entry is one of the products listed, each of those below the dataset's folder.
    try
    {
        const corvane::products::ListedProducts listed = corvane::products::listedProducts(path, set);
        if (listed.of_entry.size() != set.products_list.size())
            std::abort();
        for (size_t product : listed.of_entry)
            if (product >= listed.paths.size())
                std::abort();
        for (const std::string &product : listed.paths)
            if (product.find("/../") != std::string::npos || product.rfind(directory + "/", 0) != 0)
                std::abort();
    }
    catch (const std::exception &)
    {
    }
    for (auto &entry : set.products_list)
    {
        try
        {
            std::string product = corvane::products::resolveDatasetProduct(path, entry);
            if (product.find("/../") != std::string::npos || product.rfind(directory + "/", 0) != 0)
                std::abort(); // an accepted entry must stay below the dataset's folder
        }
        catch (const std::exception &)
        {
        }
    }
    return 0;
}
