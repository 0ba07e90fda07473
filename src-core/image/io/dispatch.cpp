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

        namespace
        {
            // Adds the configured default extension when the path has none of ours; false, with
            // the line that says why, when the setting gives none.
            bool add_default_ext(std::string *path, bool product, std::string &why)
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
                    why = std::string("Image format not specified, and default format cannot be found! ") + e.what();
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
                if (!add_default_ext(&with_ext, false, why))
                {
                    logger->error("%s", why.c_str());
                    return {"", why};
                }
                return io_detail::save_announced(writer_for(known_extension(with_ext)), image, with_ext, fast, first_free);
            }
        } // namespace

        SaveResult save_img(Image &image, std::string path, bool fast) { return save(image, path, fast, false); }

        SaveResult save_img_safe(Image &image, std::string path, bool fast) { return save(image, path, fast, true); }
    } // namespace image
} // namespace corvane
