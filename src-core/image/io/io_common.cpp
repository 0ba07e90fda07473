#include "image/io/io_common.h"
#include "image/io/image_io.h"

#include "core/logger.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <system_error>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // 1 GiB of samples: a 16-bit RGBA product of 11585 x 11585 still fits.
            std::atomic<size_t> decode_limit{size_t(1) << 30};
        } // namespace

        size_t max_decoded_bytes() { return decode_limit.load(); }
        void set_max_decoded_bytes(size_t bytes) { decode_limit.store(bytes); }

        namespace io_detail
        {
            bool fits_limit(size_t width, size_t height, int channels, int depth)
            {
                if (width == 0 || height == 0 || channels <= 0 || depth <= 0 || depth > 16)
                    return false;
                size_t bytes = depth > 8 ? 2 : 1;
                const size_t limit = decode_limit.load();
                for (size_t f : {width, height, (size_t)channels})
                {
                    if (bytes > limit / f)
                        return false;
                    bytes *= f;
                }
                return bytes <= limit;
            }

            void fail_decode(Image &image, const char *format, const std::string &what, const std::string &path)
            {
                image.clear();
                logger->error("%s: %s (%s)", format, what.c_str(), path.c_str());
            }

            bool PartialOutput::open(const char *format)
            {
                d_format = format;
                return d_file.open(d_path) || failed_file();
            }

            bool PartialOutput::failed_file()
            {
                logger->error("%s: %s", d_format, d_file.error().c_str());
                d_file.discard();
                return false;
            }

            bool PartialOutput::commit() { return d_file.commit(d_path) || failed_file(); }

            bool PartialOutput::commitFirstFree(const std::string &base, const std::string &extension)
            {
                return d_file.commitFirstFree(base, extension) || failed_file();
            }

            bool PartialOutput::fail(const std::string &what)
            {
                if (d_file.fail())
                    return failed_file();
                logger->error("%s: %s (%s)", d_format, what.c_str(), d_path.c_str());
                d_file.discard();
                return false;
            }

            bool save_with(Writer write, Image &image, const std::string &path, bool fast)
            {
                PartialOutput out(path);
                return write(image, out, fast) && out.commit();
            }

            bool file_exists(const std::string &path)
            {
                std::error_code ec;
                return std::filesystem::exists(path, ec);
            }
        } // namespace io_detail
    } // namespace image
} // namespace corvane
