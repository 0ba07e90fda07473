#pragma once

// What a handler placed below a dataset's "Products" node reaches of the dataset: its loaded
// products, in the order of the dataset's list. The "Products" node of a dataset implements it.

#include "products/product.h"

#include <memory>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        class DatasetProductsProvider
        {
        public:
            // Shared with the dataset: a caller keeps them alive as long as it needs them,
            // even when the dataset is closed meanwhile.
            virtual std::vector<std::shared_ptr<products::Product>> getDatasetProducts() = 0;

        protected:
            ~DatasetProductsProvider() = default;
        };
    } // namespace handlers
} // namespace corvane
