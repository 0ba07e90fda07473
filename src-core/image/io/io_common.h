#pragma once

// What the codecs share: the allocation limit and the clean-up of failed reads and writes.

#include "image/image.h"

#include <cstddef>
#include <string>

namespace corvane
{
    namespace image
    {
        namespace io_detail
        {
            // Whether an image of this shape fits the decode limit (and does not overflow).
            bool fits_limit(size_t width, size_t height, int channels, int depth);
            // Logs "<format>: <what> (<path>)" at error level and empties the image.
            void fail_decode(Image &image, const char *format, const std::string &what, const std::string &path);
            // Removes a partly written output file after logging why.
            void fail_encode(const char *format, const std::string &what, const std::string &path);
            bool file_exists(const std::string &path);
        } // namespace io_detail
    } // namespace image
} // namespace corvane
