#pragma once

// A colour map from black to white, so a waterfall's brightness reads back as its level:
// entry i of a 2000-colour palette is grey level i * 255 / 1999.

#include "image/colormaps.h"

#include <memory>

namespace test_ui
{
    inline colormaps::Map greyMap()
    {
        colormaps::Map m;
        m.name = "grey";
        m.colour_count = 2;
        m.map = std::shared_ptr<float[]>(new float[6]{0, 0, 0, 255, 255, 255});
        return m;
    }
} // namespace test_ui
