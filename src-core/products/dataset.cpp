#include "products/dataset.h"

#include "core/exception.h"
#include "core/net/http.h"
#include "products/product.h"
#include "utils/files.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>

#include <filesystem>

namespace corvane
{
    namespace products
    {
        void DataSet::save(std::string directory)
        {
            nlohmann::ordered_json document;
            document["products"] = products_list;
            document["satellite"] = satellite_name;
            document["timestamp"] = timestamp;
            saveJsonFile(directory + "/dataset.json", document);
        }

        void DataSet::load(std::string path)
        {
            nlohmann::json document;
            if (isHttpPath(path))
            {
                std::string body;
                if (perform_http_request(path, body, "", nullptr, download_bounds::DATASET_FILE))
                    throw TESSARY_ERROR("Could not download from : " + path);
                try
                {
                    document = parseReceivedJson(body, "the reply", receivedJsonMemory(download_bounds::DATASET_FILE.bytes));
                }
                catch (std::exception &e)
                {
                    throw TESSARY_ERROR("Invalid JSON received from : " + path + " (" + reasonOf(e) + ")");
                }
            }
            else
                document = loadJsonFile(path);

            satellite_name = document["satellite"].get<std::string>();
            timestamp = document["timestamp"].get<double>();
            products_list = document["products"].get<std::vector<std::string>>();
        }

        std::string resolveDatasetProduct(const std::string &dataset_path, const std::string &entry)
        {
            if (!isContainedRelativePath(entry))
                throw TESSARY_ERROR("Invalid product path " + entry + " in dataset " + dataset_path + "! Must lie below the dataset's folder");
            std::string directory = std::filesystem::path(dataset_path).parent_path().string();
            return pathInside(directory.empty() ? std::string(".") : directory, entry);
        }
    } // namespace products
} // namespace corvane
