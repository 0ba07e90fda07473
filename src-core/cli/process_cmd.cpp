/*
 * Renders the automatic presets of one product, or hands a whole dataset to its own handler, with
 * a given folder as output. The command passes its two arguments to processProductsOrDataset,
 * which first makes sure the folder can be written, then decides from the path which kind it was
 * given. Only the single-product route inspects the preset counts and turns failures, or an empty
 * result, into exceptions.
 */
#include "cli/process_cmd.h"

#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "products/processing.h"
#include "products/product.h"
#include "utils/files.h"
#include "utils/result_file.h"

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
            // A URL is judged by its last path part alone, since the disk checks below cannot
            // apply to it.
            if (products::isHttpPath(path))
                return fs::path(path).filename() == "dataset.json" ? path : "";
            // In a folder holding both files product.cbor wins and the result is empty; with only
            // dataset.json, "out" becomes "out/dataset.json".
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
        const std::string directory = subcom->get_option("directory")->as<std::string>();
        // Named so that it lives until processing returns or throws.
        const ResultRun results(directory, ResultRun::WITH_THE_PROCESS);
        processProductsOrDataset(subcom->get_option("product")->as<std::string>(), directory);
    }

    void processProductsOrDataset(std::string product, std::string directory)
    {
        requireWritableFolder(directory);

        std::string dataset = datasetPath(product);
        if (!dataset.empty())
        {
            products::process_dataset_with_handlers(dataset, directory);
            return;
        }
        std::shared_ptr<products::Product> loaded = products::loadProduct(product);
        products::PresetResults results = products::process_product_with_handler(loaded, directory);
        // Asked for one product's presets, rendering none is a failure worth a status.
        if (results.failed > 0)
        {
            // One failed preset is enough to throw, even when others were saved; each collected
            // error starts on a new line of the message.
            std::string list;
            for (const std::string &error : results.errors)
                list += "\n  " + error;
            throw TESSARY_ERROR(std::to_string(results.failed) + " preset(s) of " + printable_for_log(loaded->instrument_name) + " could not be generated:" + list);
        }
        if (results.saved == 0)
            throw TESSARY_ERROR("No automatic preset rendered for instrument " + printable_for_log(loaded->instrument_name) + "! Nothing was saved into " + directory);
    }
} // namespace corvane
