#pragma once

// A pass's dataset ("dataset.json") as a node of the explorer tree, named after the satellite
// and the pass time, with two children: "Instruments", one product handler per product of the
// dataset (made in dataset mode, in the dataset's order), and "Products", the list of
// processing descriptions offered for the dataset, below which dataset-level processing
// flowgraphs reach the dataset's products.

#include "handlers/dataset/dataset_products.h"
#include "handlers/handler.h"
#include "products/dataset.h"
#include "products/product.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        class DatasetHandler;

        class DatasetProductHandler : public Handler, public DatasetProductsProvider
        {
        public:
            // Cleared by the dataset handler when it goes; read on the user-interface thread.
            DatasetHandler *dataset_handler = nullptr;
            std::string selected_pipeline;
            // "pipeline_cfgs/..." resources, null for one that is not shipped.
            std::vector<nlohmann::json> pipeline_cfgs;

        private:
            // A copy of the dataset's products, so a run below this node keeps them even
            // when the dataset is closed meanwhile.
            std::mutex products_mtx;
            std::vector<std::shared_ptr<products::Product>> products;

        public:
            DatasetProductHandler();

            void setDatasetProducts(std::vector<std::shared_ptr<products::Product>> list);
            std::vector<std::shared_ptr<products::Product>> getDatasetProducts() override;

            void drawMenu() override {}
            void drawContents(ImVec2 size) override;
            std::string getName() override { return "Products"; }
            std::string getID() override { return "dataset_product_handler"; }
        };

        class DatasetHandler : public Handler
        {
        public:
            products::DataSet dataset;
            std::string handler_name;
            std::shared_ptr<Handler> instruments_handler;
            std::shared_ptr<DatasetProductHandler> dataset_product_handler;
            std::vector<std::shared_ptr<products::Product>> products;

        public:
            // Loads every product listed, once however often it is listed, entries naming one
            // product sharing it (see products::loadDatasetProducts: entries leading outside
            // `dataset_directory`, overlong lists and products whose images together take more
            // than a dataset's may are refused); throws what loading a product or finding its
            // handler throws.
            DatasetHandler(std::string dataset_directory, products::DataSet dataset);
            ~DatasetHandler() override;

            void drawMenu() override {}
            void drawContents(ImVec2) override {}
            std::string getName() override { return handler_name; }
            std::string getID() override { return "dataset_handler"; }
        };
    } // namespace handlers
} // namespace corvane
