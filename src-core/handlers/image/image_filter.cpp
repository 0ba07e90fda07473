#include "handlers/image/image_filter.h"

namespace corvane
{
    namespace handlers
    {
        std::map<std::string, ImageFilter> getImageFilters() { return {}; }
    } // namespace handlers
} // namespace corvane
