#include "cli/process_cmd.h"

#include "core/logger.h"
#include "products/processing.h"
#include "products/product.h"

#include <CLI/CLI.hpp>

#include <filesystem>

namespace corvane
{
    namespace
    {
        // The dataset a path names, or empty when it names a product.
        std::string datasetPath(const std::string &path)
        {
            namespace fs = std::filesystem;
            std::error_code ec;
            if (products::isHttpPath(path))
                return fs::path(path).filename() == "dataset.json" ? path : "";
            if (fs::is_directory(path, ec))
                return fs::exists(path + "/dataset.json", ec) && !fs::exists(path + "/product.cbor", ec) ? path + "/dataset.json" : "";
            return fs::path(path).filename() == "dataset.json" ? path : "";
        }
    } // namespace

    void ProcessCmdHandler::reg(CLI::App *app)
    {
        CLI::App *sub = app->add_subcommand("process", "Process products/dataset automatically");
        sub->add_option("product", "Product to process")->required();
        sub->add_option("directory", "Output folder")->required();
    }

    void ProcessCmdHandler::run(CLI::App *, CLI::App *subcom, bool)
    {
        processProductsOrDataset(subcom->get_option("product")->as<std::string>(), subcom->get_option("directory")->as<std::string>());
    }

    void processProductsOrDataset(std::string product, std::string directory)
    {
        std::error_code ec;
        if (!std::filesystem::exists(directory, ec))
            std::filesystem::create_directories(directory);

        std::string dataset = datasetPath(product);
        if (!dataset.empty())
        {
            products::process_dataset_with_handlers(dataset, directory);
            return;
        }
        std::shared_ptr<products::Product> loaded = products::loadProduct(product);
        products::process_product_with_handler(loaded, directory);
    }
} // namespace corvane
