#include "products/product.h"
#include "core/event_bus.h"

namespace corvane
{
    namespace products
    {
        std::map<std::string, ProductLoader> product_loaders;

        void registerProducts()
        {
            product_loaders.clear();
            // The built-in types join here as they are written.
            eventBus->fire_event<RegisterProductsEvent>({product_loaders});
        }
    } // namespace products
} // namespace corvane
