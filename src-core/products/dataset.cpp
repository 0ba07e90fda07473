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
#include <optional>

#include <cerrno>
#include <sys/stat.h>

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
            // The request an entry of a dataset read over HTTP makes: "." steps and repeated
            // separators gone, as the server sees them.
            std::string requestKey(const std::string &url)
            {
                const size_t path_start = url.find('/', url.find("://") + 3);
                const size_t path_end = std::min(url.find_first_of("?#", path_start), url.size());
                std::string key = url.substr(0, path_start);
                for (size_t i = path_start; i < path_end; i++)
                    if (url[i] != '/' || key.back() != '/')
                        key += url[i];
                return key + url.substr(path_end);
            }

            // Which product each entry of a dataset leads to. Over HTTP, entries are one product
            // when they make one request. On disk, when they lead to one product file, by any
            // name (a link to it or to its folder, another name of it: a hard link) and the
            // product reads the same files beside it: its images lie beside the name it is read
            // by, not beside what a link leads to, so one file under another folder is one
            // product only when each file it names is, there too, the same file or missing. An
            // entry leading to no product file ("imager/product.cbor/") is one of its own, to
            // fail as it would alone.
            class ProductsOfEntries
            {
            public:
                explicit ProductsOfEntries(const std::string &dataset_path) : d_dataset(dataset_path) {}

                // The product of `entry`: an earlier entry's, or `next` for one not named before.
                size_t productOf(const std::string &entry, size_t next)
                {
                    namespace fs = std::filesystem;
                    const std::string file = completeProductPath(resolveDatasetProduct(d_dataset, fs::path(entry).lexically_normal().generic_string()));
                    if (isHttpPath(file))
                        return d_keys.emplace(requestKey(file), next).first->second;
                    struct stat st{};
                    std::error_code ec;
                    const fs::path path(file);
                    const fs::path folder = fs::canonical(path.has_parent_path() ? path.parent_path() : fs::path("."), ec);
                    if (ec || ::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                        return d_keys.emplace("?" + file, next).first->second;

                    std::vector<Read> &reads = d_reads[{st.st_dev, st.st_ino}];
                    for (const Read &read : reads)
                        if (read.folder == folder)
                            return read.product;
                    Read read{folder, next, std::nullopt};
                    if (!reads.empty())
                        if (const std::vector<std::string> *names = namesBeside({st.st_dev, st.st_ino}, file))
                        {
                            read.beside = besideOf(folder, *names);
                            for (Read &earlier : reads)
                            {
                                if (!earlier.beside)
                                    earlier.beside = besideOf(earlier.folder, *names);
                                if (read.beside && earlier.beside == read.beside)
                                    return earlier.product;
                            }
                        }
                    reads.push_back(std::move(read));
                    return next;
                }

            private:
                using FileId = std::pair<dev_t, ino_t>;
                // A folder a product file was read in, and what the files its product names are
                // there (see besideOf), once compared.
                struct Read
                {
                    std::filesystem::path folder;
                    size_t product;
                    std::optional<std::string> beside;
                };

                // The files the product in `file` reads beside it: an image product's channel
                // files, none for a point product; null when that cannot be told (a type read
                // by a plugin, a file that is no product), so that the entry is one of its own.
                const std::vector<std::string> *namesBeside(const FileId &id, const std::string &file)
                {
                    auto known = d_names.find(id);
                    if (known != d_names.end())
                        return known->second ? &*known->second : nullptr;
                    std::optional<std::vector<std::string>> names;
                    try
                    {
                        Product probe;
                        probe.load(file);
                        if (probe.type == "punctiform")
                            names.emplace();
                        else if (probe.type == "image")
                        {
                            static const nlohmann::json no_images = nlohmann::json::array();
                            const nlohmann::json &images = probe.contents.contains("images") ? probe.contents.at("images") : no_images;
                            if (images.is_array())
                                names.emplace();
                            for (size_t i = 0; names && i < images.size(); i++)
                            {
                                const nlohmann::json &image = images[i];
                                if (!image.is_object() || !image.contains("file") || !image["file"].is_string() ||
                                    !isPlainFileName(image["file"].get<std::string>()))
                                {
                                    names.reset(); // to fail as it would alone
                                    break;
                                }
                                names->push_back(image["file"].get<std::string>());
                            }
                        }
                    }
                    catch (std::exception &)
                    {
                        names.reset();
                    }
                    auto &kept = d_names[id] = std::move(names);
                    return kept ? &*kept : nullptr;
                }

                // What each of `names` is in `folder`: the file it leads to, or that there is
                // none. Null once the dataset's lookups are spent.
                std::optional<std::string> besideOf(const std::filesystem::path &folder, const std::vector<std::string> &names)
                {
                    std::string beside;
                    for (const std::string &name : names)
                    {
                        if (d_lookups_left == 0)
                            return std::nullopt;
                        d_lookups_left--;
                        struct stat st{};
                        if (::stat((folder / name).c_str(), &st) == 0)
                            beside += std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ";";
                        else
                            beside += (errno == ENOENT ? std::string("-") : "!" + std::to_string(errno)) + ";";
                    }
                    return beside;
                }

                std::string d_dataset;
                std::map<std::string, size_t> d_keys;
                std::map<FileId, std::vector<Read>> d_reads;
                std::map<FileId, std::optional<std::vector<std::string>>> d_names;
                // Files looked up to compare folders: a dozen folders of the widest real product
                // (a sounder's several thousand channel files); a real pass names each product
                // once, in its own folder. Past this, entries are products of their own, held by
                // the dataset's memory bound.
                size_t d_lookups_left = size_t(1) << 17;
            };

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
            ProductsOfEntries products(dataset_path);
            for (const std::string &entry : dataset.products_list)
            {
                const std::string path = resolveDatasetProduct(dataset_path, entry);
                const size_t product = products.productOf(entry, listed.paths.size());
                if (product == listed.paths.size())
                    listed.paths.push_back(path);
                listed.of_entry.push_back(product);
            }
            return listed;
        }

        size_t maxDatasetMemory() { return 8 * image::max_decoded_bytes(); }

        std::vector<std::shared_ptr<Product>> loadDatasetProducts(const std::string &dataset_path, const DataSet &dataset)
        {
            const ListedProducts listed = listedProducts(dataset_path, dataset);
            const size_t bound = maxDatasetMemory();
            auto pastTheBound = [&](size_t products, const std::string &take) {
                return TESSARY_ERROR("Dataset " + dataset_path + " holds more than the " + std::to_string(bound) +
                                     " bytes a dataset's products may take in memory together: its first " + std::to_string(products) + " products " + take);
            };
            std::vector<std::shared_ptr<Product>> loaded(listed.paths.size());
            size_t held = 0;
            for (size_t i = 0; i < listed.paths.size(); i++)
            {
                // Each product decodes its images within what the earlier ones leave: the image
                // that would take the dataset past its bound is refused before it is decoded,
                // and the product with it. Its document is counted once read (a product's
                // document is bounded of its own).
                image::DecodeBudget left(bound - held, "the dataset's earlier products leave of what its products may take in memory together");
                auto refusedHere = [&] { return left.refused() > left.own_left(); };
                try
                {
                    loaded[i] = loadProduct(listed.paths[i]);
                }
                catch (std::exception &)
                {
                    if (!refusedHere())
                        throw;
                }
                if (refusedHere())
                    throw pastTheBound(i + 1, "would take at least " + std::to_string(held + left.spent() + left.refused()) + ": " + listed.paths[i] +
                                                  " is refused before the image that would pass it is decoded");
                held += heldBytesOf(*loaded[i]);
                if (held > bound)
                    throw pastTheBound(i + 1, "take " + std::to_string(held));
            }
            std::vector<std::shared_ptr<Product>> of_entry;
            for (size_t product : listed.of_entry)
                of_entry.push_back(loaded[product]);
            return of_entry;
        }
    } // namespace products
} // namespace corvane
