/*
 * Picks the codec for reading and writing images. Reading copies the first ten bytes into a
 * zero-filled Head and tests them against one table of readers, whose matching entry then loads
 * the file or decodes the bytes; the name plays no part. Writing goes the other way: the extension
 * of the last path component picks the encoder, after the configured default has been appended to
 * a name without a known one. The extension lists, the choice of writer and the reader table are
 * separate, so a new format has to be added to each of them.
 */
#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/config.h"
#include "core/logger.h"
#include "utils/small_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Extensions we write, in the order a name is tested against them.
            const std::array<const char *, 11> known_exts = {".png", ".jpeg", ".jpg", ".j2k", ".pgm", ".pbm", ".ppm", ".tif", ".tiff", ".gtif", ".qoi"};
            // Settings accepted as a default, without the full stop. Each must also stand in
            // known_exts once a full stop is put before it, since save() looks the finished name
            // up again to choose the writer.
            const std::array<const char *, 6> valid_defaults = {"png", "jpg", "j2k", "pbm", "tif", "qoi"};

            size_t last_component_start(const std::string &path)
            {
                size_t slash = path.find_last_of('/');
                return slash == std::string::npos ? 0 : slash + 1;
            }
        } // namespace

        // A full stop before the last component belongs to a folder, and one at its very start
        // makes a hidden name, so neither counts: "run.png/scan" and ".png" both give an empty
        // string, while "run/scan.png" gives ".png".
        std::string known_extension(const std::string &path)
        {
            size_t start = last_component_start(path);
            size_t dot = path.find_last_of('.');
            if (dot == std::string::npos || dot < start || dot == start)
                return "";
            std::string ext = path.substr(dot);
            for (const char *k : known_exts)
                if (ext == k)
                    return ext;
            return "";
        }

        namespace
        {
            // The readers of each format, named by its leading bytes: the file reader and the
            // memory reader choose from this one table, so a format read from a file is read
            // from memory too.
            struct Reader
            {
                // Also compared by text in the memory form of load_img(), so renaming "JPEG" or
                // "PNG" here would make that function ignore such data.
                const char *format;
                // Gets a full Head, so a pattern may look at indexes 0 to 9 without checking the
                // length of the data.
                bool (*matches)(const uint8_t *head);
                void (*load)(Image &image, std::string path);
                std::string (*decode)(Image &image, const uint8_t *data, size_t size);
            };
            // The first match wins, but no two patterns can match the same bytes, so the order
            // only shows in image_formats() and in the list decode_img() reports. JPEG and JPEG
            // 2000 share 0xFF and part at the second byte, 0xD8 against 0x4F. The lambdas fit
            // loaders that are overloaded or take a further argument to the one signature.
            const Reader readers[] = {
                {"JPEG", [](const uint8_t *h) { return h[0] == 0xFF && h[1] == 0xD8; }, [](Image &i, std::string p) { load_jpeg(i, p); },
                 io_detail::decode_jpeg},
                {"JPEG 2000", [](const uint8_t *h) { return h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51; },
                 [](Image &i, std::string p) { load_j2k(i, p); }, io_detail::decode_j2k},
                {"PNG", [](const uint8_t *h) { return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G'; },
                 [](Image &i, std::string p) { load_png(i, p, false); },
                 [](Image &i, const uint8_t *d, size_t n) { return io_detail::decode_png(i, d, n, false); }},
                {"PGM/PPM", [](const uint8_t *h) { return h[0] == 'P' && (h[1] == '5' || h[1] == '6'); }, [](Image &i, std::string p) { load_pbm(i, p); },
                 io_detail::decode_pbm},
                {"TIFF", [](const uint8_t *h) { return h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A; }, [](Image &i, std::string p) { load_tiff(i, p); },
                 io_detail::decode_tiff},
                {"QOI", [](const uint8_t *h) { return h[0] == 'q' && h[1] == 'o' && h[2] == 'i' && h[3] == 'f'; }, [](Image &i, std::string p) { load_qoi(i, p); },
                 io_detail::decode_qoi},
            };

            // The first ten bytes, with zeros for those past the end of the data, so data
            // shorter than a pattern never matches it (no pattern ends in a zero).
            struct Head
            {
                uint8_t bytes[FORMAT_HEAD_BYTES] = {0};
            };

            Head headOf(const uint8_t *data, size_t size)
            {
                Head head;
                // memcpy must not be given a null pointer, even for no bytes. The three bytes
                // "qoi" leave bytes[3] at zero, which fails the QOI test for 'f'.
                if (data != nullptr)
                    std::memcpy(head.bytes, data, std::min(size, sizeof(head.bytes)));
                return head;
            }

            // Only a plain file's: opening a named pipe planted at a channel's name would wait
            // for a writer without end, and a device could give anything.
            Head headOf(const std::string &path)
            {
                Head head;
                // O_NONBLOCK lets the open of a pipe without a writer return at once. The type is
                // then checked on the descriptor, so the file tested is the very one read, even if
                // the path is replaced in between.
                const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd < 0)
                    return head;
                struct stat st;
                if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
                    readUpTo(fd, head.bytes, sizeof(head.bytes));
                ::close(fd);
                return head;
            }

            const Reader *readerFor(const Head &head)
            {
                for (const Reader &r : readers)
                    if (r.matches(head.bytes))
                        return &r;
                return nullptr;
            }

            std::string formatList()
            {
                std::string list;
                for (const Reader &r : readers)
                    list += (list.empty() ? "" : ", ") + std::string(r.format);
                return list;
            }
        } // namespace

        std::string image_format(const std::string &path)
        {
            const Reader *r = readerFor(headOf(path));
            return r != nullptr ? r->format : "";
        }

        std::string image_format(const uint8_t *data, size_t size)
        {
            const Reader *r = readerFor(headOf(data, size));
            return r != nullptr ? r->format : "";
        }

        const char *not_an_image_file(const std::string &path)
        {
            struct stat st;
            // A failed stat() also gives null, so null does not prove that a file exists;
            // load_img() asks that first.
            if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode))
                return nullptr;
            return S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device";
        }

        std::vector<std::string> image_formats()
        {
            std::vector<std::string> formats;
            for (const Reader &r : readers)
                formats.push_back(r.format);
            return formats;
        }

        void load_img(Image &image, std::string path)
        {
            if (!io_detail::file_exists(path))
                logger->error("File %s does not exist!", path.c_str());
            else if (const char *kind = not_an_image_file(path))
                logger->error("%s is %s, not a file: no image is read from it", path.c_str(), kind);
            // Neither error above returns early: for a missing path or a folder headOf() gives
            // zeros, no reader is found and the image is left alone.
            if (const Reader *r = readerFor(headOf(path)))
                r->load(image, path);
        }

        void load_img(Image &image, uint8_t *buffer, int size)
        {
            // Downloaded tiles can be anything, including a handful of bytes. This form takes
            // the two formats map servers send, and leaves the image as it was for any other;
            // decode_img() takes every format.
            if (buffer == nullptr || size < 4)
                return;
            // The size check above has to come first: a negative size cast to size_t would become
            // a huge length.
            const Reader *r = readerFor(headOf(buffer, (size_t)size));
            if (r == nullptr || (std::strcmp(r->format, "JPEG") != 0 && std::strcmp(r->format, "PNG") != 0))
                return;
            std::string failure = r->decode(image, buffer, (size_t)size);
            if (!failure.empty())
                io_detail::fail_decode(image, r->format, failure, "memory");
        }

        DecodeResult decode_img(Image &image, const uint8_t *data, size_t size)
        {
            if (data == nullptr || size == 0)
                return {"", "there are no bytes"};
            const Reader *r = readerFor(headOf(data, size));
            if (r == nullptr)
                return {"", "its first bytes name no image format read here (" + formatList() + ")"};
            return {r->format, r->decode(image, data, size)};
        }

        namespace
        {
            // Adds the configured default extension when the path has none of ours; false, with
            // the line that says why, when the setting gives none.
            bool add_default_ext(std::string *path, bool product, std::string &why)
            {
                // An ending that is not ours is kept and extended: with the default "png",
                // "scan.v2" becomes "scan.v2.png".
                if (!known_extension(*path).empty())
                    return true;

                std::string format;
                try
                {
                    // The lookup may throw; the catch turns that into a reason, so a missing
                    // setting fails one save instead of unwinding through the caller.
                    format = corvane_cfg.getValueFromCorvaneGeneral<std::string>(product ? "product_format" : "image_format");
                }
                catch (const std::exception &e)
                {
                    why = std::string("Image format not specified, and default format cannot be found! ") + e.what();
                    return false;
                }

                // The comparison is exact: "png" is accepted, ".png" or "jpeg" is not, and the
                // path is then left unchanged.
                for (const char *v : valid_defaults)
                {
                    if (format == v)
                    {
                        *path += "." + format;
                        return true;
                    }
                }
                why = "Image format not specified, and default format is invalid!";
                return false;
            }
        } // namespace

        bool append_ext(std::string *path, bool product)
        {
            std::string why;
            if (add_default_ext(path, product, why))
                return true;
            logger->error("%s", why.c_str());
            return false;
        }

        namespace
        {
            // The encoder of a name's extension (one of ours).
            io_detail::Writer writer_for(const std::string &ext)
            {
                // The branches cover known_exts except ".qoi", which falls to the last line. An
                // extension added to that list without a branch here would be written as QOI under
                // its own name.
                if (ext == ".png")
                    return io_detail::write_png;
                if (ext == ".jpeg" || ext == ".jpg")
                    return io_detail::write_jpeg;
                if (ext == ".j2k")
                    return io_detail::write_j2k;
                if (ext == ".ppm" || ext == ".pgm" || ext == ".pbm")
                    return io_detail::write_pbm;
                if (ext == ".tif" || ext == ".gtif" || ext == ".tiff")
                    return io_detail::write_tiff;
                return io_detail::write_qoi; // ".qoi", the last of ours
            }
        } // namespace

        namespace
        {
            SaveResult save(Image &image, const std::string &path, bool fast, bool first_free)
            {
                std::string with_ext = path, why;
                // Passing false selects the "image_format" setting; "product_format" is reached
                // only through append_ext(). Without an extension nothing is written, and the
                // empty name makes the result test false.
                if (!add_default_ext(&with_ext, false, why))
                {
                    logger->error("%s", why.c_str());
                    return {"", why, {}};
                }
                return io_detail::save_announced(writer_for(known_extension(with_ext)), image, with_ext, fast, first_free);
            }
        } // namespace

        SaveResult save_img(Image &image, std::string path, bool fast) { return save(image, path, fast, false); }

        SaveResult save_img_safe(Image &image, std::string path, bool fast) { return save(image, path, fast, true); }
    } // namespace image
} // namespace corvane
