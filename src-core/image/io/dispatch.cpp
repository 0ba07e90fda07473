#include "image/io/image_io.h"
#include "image/io/io_common.h"

#include "core/config.h"
#include "core/logger.h"

#include <array>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>

namespace corvane
{
    namespace image
    {
        namespace
        {
            // Extensions we write, in the order a name is tested against them.
            const std::array<const char *, 11> known_exts = {".png", ".jpeg", ".jpg", ".j2k", ".pgm", ".pbm", ".ppm", ".tif", ".tiff", ".gtif", ".qoi"};
            const std::array<const char *, 6> valid_defaults = {"png", "jpg", "j2k", "pbm", "tif", "qoi"};

            size_t last_component_start(const std::string &path)
            {
                size_t slash = path.find_last_of('/');
                return slash == std::string::npos ? 0 : slash + 1;
            }

            // The path split before the extension of its last component ("out/a.png" gives
            // "out/a" and ".png"); the extension is empty when it is not one of ours.
            std::pair<std::string, std::string> split_ext(const std::string &path)
            {
                std::string ext = known_extension(path);
                return {path.substr(0, path.size() - ext.size()), ext};
            }
        } // namespace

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
            // The file readers, each with the leading bytes that name its format.
            struct Reader
            {
                const char *format;
                bool (*matches)(const uint8_t *head);
                void (*load)(Image &image, std::string path);
            };
            const Reader readers[] = {
                {"JPEG", [](const uint8_t *h) { return h[0] == 0xFF && h[1] == 0xD8; }, [](Image &i, std::string p) { load_jpeg(i, p); }},
                {"JPEG 2000", [](const uint8_t *h) { return h[0] == 0xFF && h[1] == 0x4F && h[2] == 0xFF && h[3] == 0x51; },
                 [](Image &i, std::string p) { load_j2k(i, p); }},
                {"PNG", [](const uint8_t *h) { return h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G'; },
                 [](Image &i, std::string p) { load_png(i, p, false); }},
                {"PGM/PPM", [](const uint8_t *h) { return h[0] == 'P' && (h[1] == '5' || h[1] == '6'); }, [](Image &i, std::string p) { load_pbm(i, p); }},
                {"TIFF", [](const uint8_t *h) { return h[0] == 'I' && h[1] == 'I' && h[2] == 0x2A; }, [](Image &i, std::string p) { load_tiff(i, p); }},
                {"QOI", [](const uint8_t *h) { return h[0] == 'q' && h[1] == 'o' && h[2] == 'i' && h[3] == 'f'; }, [](Image &i, std::string p) { load_qoi(i, p); }},
            };

            const Reader *readerFor(const std::string &path)
            {
                uint8_t head[10] = {0};
                {
                    std::ifstream in(path, std::ios::binary);
                    in.read((char *)head, sizeof(head));
                }
                for (const Reader &r : readers)
                    if (r.matches(head))
                        return &r;
                return nullptr;
            }
        } // namespace

        std::string image_format(const std::string &path)
        {
            const Reader *r = readerFor(path);
            return r != nullptr ? r->format : "";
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
            if (const Reader *r = readerFor(path))
                r->load(image, path);
        }

        void load_img(Image &image, uint8_t *buffer, int size)
        {
            // Downloaded tiles can be anything, including a handful of bytes.
            if (buffer == nullptr || size < 4)
                return;
            if (buffer[0] == 0xFF && buffer[1] == 0xD8)
                load_jpeg(image, buffer, size);
            else if (buffer[0] == 0x89 && buffer[1] == 'P' && buffer[2] == 'N' && buffer[3] == 'G')
                load_png(image, buffer, size, false);
        }

        bool append_ext(std::string *path, bool product)
        {
            if (!known_extension(*path).empty())
                return true;

            std::string format;
            try
            {
                format = corvane_cfg.getValueFromCorvaneGeneral<std::string>(product ? "product_format" : "image_format");
            }
            catch (const std::exception &e)
            {
                logger->error("Image format not specified, and default format cannot be found! %s", e.what());
                return false;
            }

            for (const char *v : valid_defaults)
            {
                if (format == v)
                {
                    *path += "." + format;
                    return true;
                }
            }
            logger->error("Image format not specified, and default format is invalid!");
            return false;
        }

        namespace
        {
            // The encoder of a name's extension (one of ours).
            io_detail::Writer writer_for(const std::string &ext)
            {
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

        bool save_img(Image &image, std::string path, bool fast)
        {
            if (!append_ext(&path, false))
                return false;

            logger->info("Saving %s...", path.c_str());
            return io_detail::save_with(writer_for(known_extension(path)), image, path, fast);
        }

        std::string save_img_safe(Image &image, std::string path, bool fast)
        {
            std::string with_ext = path;
            if (!append_ext(&with_ext, false))
                return "";
            auto [stem, ext] = split_ext(with_ext);

            // The number goes before the extension, so numbered files keep their type
            // in every file manager: out/x.png, out/x_2.png, out/x_3.png.
            const std::string name = firstFreeName(stem, ext);
            logger->info("Saving %s...", name.c_str());
            io_detail::PartialOutput out(name);
            // Another writer (a second run into the same folder) may take the name meanwhile:
            // the image then goes under the next free one, never over theirs.
            if (!writer_for(ext)(image, out, fast) || !out.commitFirstFree(stem, ext))
                return "";
            return out.committed();
        }
    } // namespace image
} // namespace corvane
