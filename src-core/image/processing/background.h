#pragma once

#include "image/image.h"

namespace corvane
{
    namespace image
    {
        // Makes every pixel that the image's own projection ("proj_cfg") cannot place on the
        // Earth transparent black, for example the space around a full-disk image; the image
        // becomes RGBA. An image whose projection cannot be set up is left as it was, with a
        // warning. Progress, when given, receives the fraction of rows done.
        void remove_background(Image &img, float *progress = nullptr);
    } // namespace image
} // namespace corvane
