#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

namespace corvane
{
    namespace products
    {
        class Product;

        // Product type (as products write it under "type") to the loader of that type.
        using ProductLoader = std::function<std::shared_ptr<Product>(std::string)>;
        extern std::map<std::string, ProductLoader> product_loaders;

        // Fired by registerProducts so plugins add their product types.
        struct RegisterProductsEvent
        {
            std::map<std::string, ProductLoader> &product_loaders;
        };

        // Empties product_loaders, registers the built-in product types and fires
        // RegisterProductsEvent. Called once at start-up.
        void registerProducts();
    } // namespace products
} // namespace corvane
