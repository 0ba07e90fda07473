#pragma once

// "dataset.json": the products of one pass. A JSON object with exactly three keys:
//   "products"  array of texts: product directories relative to the dataset's directory
//   "satellite" text
//   "timestamp" number (UNIX seconds)
// written with 4-space indentation and keys in ascending order.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace products
    {
        struct DataSet
        {
            std::string satellite_name;
            double timestamp = 0;
            std::vector<std::string> products_list;

            // Writes "dataset.json" into an existing directory. Throws naming the file when
            // it cannot be written.
            void save(std::string directory);
            // Reads a "dataset.json" path or http(s) URL. Missing or mistyped keys raise the
            // JSON library's type error.
            void load(std::string path);
        };

        // The directory of a product listed in a dataset: the dataset's directory, "/" and
        // the entry. Throws corvane_exception_t for an entry that would lead outside it
        // (absolute, or with a ".." component).
        std::string resolveDatasetProduct(const std::string &dataset_path, const std::string &entry);

        class Product;

        // A pass's dataset names each of its instruments' products once: a few tens at most. A
        // longer list is no pass's, and is refused before any of its products is read.
        constexpr size_t MAX_DATASET_ENTRIES = 1000;

        // The products a dataset lists, each once: entries that name the same product
        // ("imager", "./imager/", "imager/product.cbor", a link to its folder or its file,
        // another name of its file) are one, loaded from the path of the first (as
        // resolveDatasetProduct gives it). A product file named from another folder is the
        // same product only where every file it reads beside it is the same file there too.
        struct ListedProducts
        {
            std::vector<std::string> paths; // in the order first listed
            std::vector<size_t> of_entry;   // for each entry of the list, its product in `paths`
        };
        // Throws corvane_exception_t naming the dataset for a list of more than
        // MAX_DATASET_ENTRIES entries, and as resolveDatasetProduct does.
        ListedProducts listedProducts(const std::string &dataset_path, const DataSet &dataset);

        // What a dataset's products may take in memory together, their documents and the
        // images or points read from them: eight of the largest images the decoders take
        // (8 GiB). The largest real passes, full disks of a geostationary imager at full
        // resolution, hold a few GiB of channels and documents of a few MiB.
        size_t maxDatasetMemory();

        // A product for each entry of the dataset's list, loaded whole (loadProduct) in the
        // order first listed; entries naming the same product share it. Throws what loading a
        // product throws, as listedProducts does, and corvane_exception_t naming the dataset
        // once its products would take more than maxDatasetMemory() (see
        // Product::document_memory): each product's images are decoded within what the earlier
        // ones leave, so the image that would pass it is refused before it is decoded.
        std::vector<std::shared_ptr<Product>> loadDatasetProducts(const std::string &dataset_path, const DataSet &dataset);
    } // namespace products
} // namespace corvane
