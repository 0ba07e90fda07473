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
            // An encoder's output file. The encoder writes under the partial result name
            // ("<path>.part") and the file takes its name only once complete, so a run
            // stopped mid-write never leaves a damaged image under a product's name, and a
            // failed write does not destroy the file it was to replace. A partial file not
            // committed by the end of the object's life is removed.
            class PartialOutput
            {
            public:
                explicit PartialOutput(std::string path);
                ~PartialOutput();
                PartialOutput(const PartialOutput &) = delete;
                PartialOutput &operator=(const PartialOutput &) = delete;

                // Where the encoder writes.
                const std::string &partial() const { return d_partial; }
                // Gives the complete file its name; false, logged, when that fails.
                bool commit(const char *format);
                // Logs "<format>: <what> (<path>)" at error level and removes the partial file.
                void fail(const char *format, const std::string &what);

            private:
                std::string d_path, d_partial;
                bool d_done = false;
            };
            bool file_exists(const std::string &path);
        } // namespace io_detail
    } // namespace image
} // namespace corvane
