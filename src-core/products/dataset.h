#pragma once

// "dataset.json": the products of one pass. A JSON object with exactly three keys:
//   "products"  array of texts: product directories relative to the dataset's directory
//   "satellite" text
//   "timestamp" number (UNIX seconds)
// written with 4-space indentation and keys in ascending order.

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
    } // namespace products
} // namespace corvane
