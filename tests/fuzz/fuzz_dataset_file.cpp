// libFuzzer target: a "dataset.json" from outside must never crash the dataset reader, no entry
// it accepts may lead outside the dataset's folder, and each entry is one of the products listed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>

#include "core/logger.h"
#include "products/dataset.h"

#include <nlohmann/json.hpp>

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
    // Products the entries may name: "a", and other names of its files, "b" with its image and
    // "c" without it, which the listing tells apart by the files beside them.
    for (const char *folder : {"a", "b", "c"})
        std::filesystem::create_directories(directory + "/" + folder);
    const nlohmann::json product = {{"instrument", "x"}, {"type", "image"}, {"images", {{{"file", "i.png"}, {"name", "1"}}}}};
    const std::vector<uint8_t> cbor = nlohmann::json::to_cbor(product);
    std::ofstream(directory + "/a/product.cbor", std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(cbor.data()), (std::streamsize)cbor.size());
    std::ofstream(directory + "/a/i.png", std::ios::binary | std::ios::trunc) << "not read";
    std::error_code ec;
    std::filesystem::create_hard_link(directory + "/a/product.cbor", directory + "/b/product.cbor", ec);
    std::filesystem::create_hard_link(directory + "/a/i.png", directory + "/b/i.png", ec);
    std::filesystem::create_hard_link(directory + "/a/product.cbor", directory + "/c/product.cbor", ec);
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
