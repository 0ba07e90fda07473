// File opening: every path goes through one task on the explorer's queue, which picks a
// loader by the file's extension, lets plugins add theirs, and falls back to the image loader.

#include "explorer/explorer.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/ui_events.h"
#include "handlers/dataset/dataset_handler.h"
#include "handlers/image/image_handler.h"
#include "handlers/product/product_handler_init.h"
#include "image/io/image_io.h"
#include "products/dataset.h"
#include "products/product.h"

#include <filesystem>

namespace corvane
{
    namespace explorer
    {
        ExternalLoaders &externalLoaders()
        {
            static ExternalLoaders loaders;
            return loaders;
        }

        namespace
        {
            void loadProduct(std::string path, ExplorerApplication *explorer)
            {
                logger->trace("Explorer loading product %s", path.c_str());
                try
                {
                    std::shared_ptr<products::Product> product = products::loadProduct(path);
                    explorer->addHandler(handlers::getProductHandlerForProduct(product, false), false, false);
                }
                catch (std::exception &e)
                {
                    logger->error("Error loading product! Maybe not a valid product? (Reminder : Pre-2.0.0 products are NOT compatible with 2.0.0) Details : %s",
                                  e.what());
                }
            }

            void loadDataset(std::string path, ExplorerApplication *explorer)
            {
                logger->trace("Viewer loading dataset %s", path.c_str());
                try
                {
                    products::DataSet dataset;
                    dataset.load(path);
                    const std::string directory = std::filesystem::path(path).parent_path().string();
                    explorer->addHandler(std::make_shared<handlers::DatasetHandler>(directory, dataset), false, false);
                }
                catch (std::exception &e)
                {
                    logger->error("Error loading dataset! Maybe not a valid dataset? (Reminder : Pre-2.0.0 datasets are NOT compatible with 2.0.0) Details : %s",
                                  e.what());
                }
            }

            void loadImage(std::string path, ExplorerApplication *explorer)
            {
                logger->trace("Viewer loading image %s", path.c_str());
                image::Image img;
                image::load_img(img, path);
                if (img.size() == 0)
                {
                    logger->error("Could not open this file as image!");
                    return;
                }
                auto handler = std::make_shared<handlers::ImageHandler>(img, std::filesystem::path(path).stem().string());
                std::error_code ec;
                handler->source_directory = std::filesystem::absolute(path, ec).parent_path().string();
                // Selected, so the image replaces the welcome page at once.
                explorer->addHandler(handler, true, false);
            }

            // A loader whose handler another part of the program provides.
            FileLoader external(FileLoader ExternalLoaders::*which, const char *kind)
            {
                return [which, kind](std::string path, ExplorerApplication *explorer) {
                    const FileLoader &loader = externalLoaders().*which;
                    if (!loader)
                        throw TESSARY_ERROR(std::string(kind) + " files cannot be opened in this build: " + path);
                    loader(path, explorer);
                };
            }
        } // namespace

        std::vector<LoaderEntry> ExplorerApplication::builtInLoadersFor(const std::string &path)
        {
            const std::string ext = std::filesystem::path(path).extension().string();
            if (ext == ".cbor")
                return {{"Product Loader", loadProduct}};
            if (ext == ".json")
                return {{"Dataset Loader", loadDataset}};
            if (ext == ".shp")
                return {{"Shapefile Loader", external(&ExternalLoaders::shapefile, "Shapefile")}};
            if (ext == ".corvane_dsp_flowgraph" || ext == ".corvane_dsp_flow")
                return {{"DSP Flowgraph Loader", external(&ExternalLoaders::dsp_flowgraph, "DSP flowgraph")}};
            if (ext == ".corvane_processing_flowgraph")
                return {{"Processing Flowgraph Loader", external(&ExternalLoaders::processing_flowgraph, "Processing flowgraph")}};
            return {};
        }

        bool ExplorerApplication::opens(const std::string &path)
        {
            std::vector<LoaderEntry> loaders = builtInLoadersFor(path);
            eventBus->fire_event<ExplorerRequestFileLoad>({path, loaders});
            return !loaders.empty() || !image::known_extension(path).empty();
        }

        void ExplorerApplication::runFileTask(const std::string &path)
        {
            eventBus->fire_event<SetIsProcessingEvent>({});
            try
            {
                std::vector<LoaderEntry> loaders = builtInLoadersFor(path);
                eventBus->fire_event<ExplorerRequestFileLoad>({path, loaders});
                if (loaders.empty())
                    loaders.push_back({"Image Loader", loadImage});
                if (loaders.size() > 1)
                    logger->error("More than one loader available! TODO SELECTION MENU!");
                loaders.back().second(path, this);
            }
            catch (std::exception &e)
            {
                logger->error("Error opening file! => %s", e.what());
            }
            eventBus->fire_event<SetIsDoneProcessingEvent>({});
        }

        void ExplorerApplication::tryOpenFileInExplorer(std::string path)
        {
            task_queue.push([this, path]() { runFileTask(path); });
        }

        void ExplorerApplication::tryOpenSomethingInExplorer(std::function<void(ExplorerApplication *)> fun)
        {
            task_queue.push([this, fun]() {
                eventBus->fire_event<SetIsProcessingEvent>({});
                try
                {
                    fun(this);
                }
                catch (std::exception &e)
                {
                    logger->error("Error opening file! => %s", e.what());
                }
                eventBus->fire_event<SetIsDoneProcessingEvent>({});
            });
        }
    } // namespace explorer
} // namespace corvane
