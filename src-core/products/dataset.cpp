#include "products/dataset.h"

#include "core/exception.h"
#include "core/net/http.h"
#include "image/io/image_io.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products/punctiform_product.h"
#include "utils/files.h"
#include "utils/json.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>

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
            else // as a downloaded one: a dataset may come from anywhere
                document = loadJsonFile(path, download_bounds::DATASET_FILE.bytes, receivedJsonMemory(download_bounds::DATASET_FILE.bytes));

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

        namespace
        {
            // One text for every way an entry can name a product file. On disk: its folder with
            // links followed, the file as named (its images lie beside the name, not beside what
            // a link to it leads to); an entry leading to no product file ("imager/product.cbor/")
            // is one of its own, to fail as it would alone. Over HTTP: the request made for it,
            // "." steps and repeated separators gone as the server sees them.
            std::string sameProductKey(const std::string &dataset_path, const std::string &entry)
            {
                namespace fs = std::filesystem;
                const std::string file = completeProductPath(resolveDatasetProduct(dataset_path, fs::path(entry).lexically_normal().generic_string()));
                if (isHttpPath(file))
                {
                    const size_t path_start = file.find('/', file.find("://") + 3);
                    const size_t path_end = std::min(file.find_first_of("?#", path_start), file.size());
                    std::string key = file.substr(0, path_start);
                    for (size_t i = path_start; i < path_end; i++)
                        if (file[i] != '/' || key.back() != '/')
                            key += file[i];
                    return key + file.substr(path_end);
                }
                std::error_code ec;
                const fs::path path(file);
                const fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
                if (ec || !fs::is_regular_file(path, ec))
                    return "?" + file; // never an absolute path, as every other key is
                return (folder / path.filename()).string();
            }

            // What a loaded product holds in memory: its document, and the images or the series
            // of points read from it.
            size_t heldBytesOf(const Product &product)
            {
                size_t bytes = product.document_memory;
                if (const auto *images = dynamic_cast<const ImageProduct *>(&product))
                    for (const auto &holder : images->images)
                        bytes += holder.image.size() * holder.image.typesize();
                if (const auto *points = dynamic_cast<const PunctiformProduct *>(&product))
                    for (const auto &series : points->data)
                        bytes += (series.timestamps.size() + series.data.size()) * sizeof(double) +
                                 series.positions.size() * sizeof(geodetic::geodetic_coords_t);
                return bytes;
            }
        } // namespace

        ListedProducts listedProducts(const std::string &dataset_path, const DataSet &dataset)
        {
            const size_t count = dataset.products_list.size();
            if (count > MAX_DATASET_ENTRIES)
                throw TESSARY_ERROR("Dataset " + dataset_path + " lists " + std::to_string(count) + " products, more than the " +
                                    std::to_string(MAX_DATASET_ENTRIES) + " a dataset may list");
            ListedProducts listed;
            std::map<std::string, size_t> seen;
            for (const std::string &entry : dataset.products_list)
            {
                const std::string path = resolveDatasetProduct(dataset_path, entry);
                auto [it, first] = seen.emplace(sameProductKey(dataset_path, entry), listed.paths.size());
                if (first)
                    listed.paths.push_back(path);
                listed.of_entry.push_back(it->second);
            }
            return listed;
        }

        size_t maxDatasetMemory() { return 8 * image::max_decoded_bytes(); }

        std::vector<std::shared_ptr<Product>> loadDatasetProducts(const std::string &dataset_path, const DataSet &dataset)
        {
            const ListedProducts listed = listedProducts(dataset_path, dataset);
            const size_t bound = maxDatasetMemory();
            std::vector<std::shared_ptr<Product>> loaded(listed.paths.size());
            size_t held = 0;
            for (size_t i = 0; i < listed.paths.size(); i++)
            {
                loaded[i] = loadProduct(listed.paths[i]);
                held += heldBytesOf(*loaded[i]);
                if (held > bound)
                    throw TESSARY_ERROR("Dataset " + dataset_path + " holds more than the " + std::to_string(bound) +
                                        " bytes a dataset's products may take in memory together: its first " + std::to_string(i + 1) +
                                        " products take " + std::to_string(held));
            }
            std::vector<std::shared_ptr<Product>> of_entry;
            for (size_t product : listed.of_entry)
                of_entry.push_back(loaded[product]);
            return of_entry;
        }
    } // namespace products
} // namespace corvane
