#include "handlers/dataset/dataset_handler.h"

#include "core/resources.h"
#include "explorer/explorer.h"
#include "handlers/product/product_handler_init.h"
#include "utils/json.h"
#include "utils/time.h"

namespace corvane
{
    namespace handlers
    {
        DatasetProductHandler::DatasetProductHandler()
        {
            tree_icon = "\xef\x9c\x8e"; // U+F70E
            for (const char *name : {"pipeline_cfgs/AVHRR_MHS_Mix.json", "pipeline_cfgs/MSUGS_Full_Disk.json", "pipeline_cfgs/AVHRR_as_MHS.json",
                                     "pipeline_cfgs/AVHRR_MCIR_Sample.json"})
                // A description that is not shipped stays null, without an error each time
                // a dataset opens; a broken one fails the dataset as any unreadable file.
                pipeline_cfgs.push_back(resources::resourceExists(name) ? nlohmann::json(loadJsonFile(resources::getResourcePath(name))) : nlohmann::json());
        }

        void DatasetProductHandler::setDatasetProducts(std::vector<std::shared_ptr<products::Product>> list)
        {
            std::lock_guard<std::mutex> lock(products_mtx);
            products = std::move(list);
        }

        std::vector<std::shared_ptr<products::Product>> DatasetProductHandler::getDatasetProducts()
        {
            std::lock_guard<std::mutex> lock(products_mtx);
            return products;
        }

        void DatasetProductHandler::drawContents(ImVec2)
        {
            if (!ImGui::BeginListBox("##processingpipelineslistbox"))
                return;
            for (size_t i = 0; i < pipeline_cfgs.size(); i++)
            {
                const nlohmann::json &cfg = pipeline_cfgs[i];
                // Descriptions without a name (not shipped, or malformed) are not offered.
                if (!cfg.is_object() || !cfg.contains("name") || !cfg["name"].is_string())
                    continue;
                const std::string name = cfg["name"].get<std::string>();
                ImGui::PushID((int)i);
                if (ImGui::Selectable(name.c_str(), name == selected_pipeline))
                    selected_pipeline = name;
                ImGui::PopID();
            }
            ImGui::EndListBox();
        }

        DatasetHandler::DatasetHandler(std::string dataset_directory, products::DataSet dataset) : dataset(dataset)
        {
            instruments_handler = std::make_shared<DummyHandler>("Instruments");
            dataset_product_handler = std::make_shared<DatasetProductHandler>();
            dataset_product_handler->dataset_handler = this;

            // Neither child can be deleted or dragged; product handlers stay below
            // "Instruments" (deletable, not draggable), which takes no drops.
            instruments_handler->deletable = false;
            instruments_handler->accepts_drops = false;
            instruments_handler->subhandlers_draggable = false;
            dataset_product_handler->deletable = false;

            addSubHandler(instruments_handler, false);
            addSubHandler(dataset_product_handler, false);

            handler_name = dataset.satellite_name + " " + timestamp_to_string(dataset.timestamp, false);

            // Entries naming one product share it: each still has its handler, and its place
            // among the dataset's products that processing flowgraphs count by.
            const std::string dataset_file = (dataset_directory.empty() ? std::string(".") : dataset_directory) + "/dataset.json";
            products = products::loadDatasetProducts(dataset_file, dataset);
            for (const std::shared_ptr<products::Product> &product : products)
                instruments_handler->addSubHandler(getProductHandlerForProduct(product, true), false);
            dataset_product_handler->setDatasetProducts(products);

            tree_icon = "\xef\x9a\xb7";                       // U+F6B7
            instruments_handler->tree_icon = "\xef\xa5\xb0"; // U+F970
        }

        DatasetHandler::~DatasetHandler() { dataset_product_handler->dataset_handler = nullptr; }
    } // namespace handlers
} // namespace corvane
