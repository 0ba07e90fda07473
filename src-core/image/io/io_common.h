#pragma once

// What the codecs share: the allocation limit and the clean-up of failed reads and writes.

#include "image/image.h"
#include "image/io/image_io.h"
#include "utils/result_file.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane
{
    namespace image
    {
        namespace io_detail
        {
            // The bytes of the samples of an image of this shape (`depth` bits held in 1 or 2
            // bytes), or SIZE_MAX when they cannot be counted.
            size_t sample_bytes(size_t width, size_t height, size_t channels, int depth);
            // What one decode may take now: the decode limit, or what the thread's budgets
            // (DecodeBudget) have left when that is less.
            size_t decode_allowance();
            // What a decoder may hold beside the samples of one image while it decodes them,
            // where that is a library's own working state rather than a copy of the picture:
            // what OpenJPEG sets up for a codestream and the window of rows it decodes at a
            // time, a progressive JPEG's coefficients beyond its samples. As many bytes as the
            // decode limit, counted apart from it, so an image whose samples fit the limit is
            // not refused for them.
            size_t max_working_bytes();
            // What one decode may hold at once in all: its samples, what it holds beside them
            // within the decode limit and its library's working state; not the encoded image
            // it decodes, which is counted as what it is (its size, within
            // max_encoded_bytes()). Seven quarters of the decode limit: with the rows and the
            // libraries' small records that are not counted, a decode stays under 2 GB at the
            // usual limit, however few bytes stand for the picture. Sized from the largest
            // real pictures: a 21600 x 10800 colour world picture whose chroma is not halved
            // (as ImageMagick writes progressive JPEGs) holds 1.4 GB of coefficients, a
            // 21696 x 21696 16-bit full disk decoded a window at a time 941 MB of samples and
            // some 460 MB counted beside them.
            size_t max_held_bytes();
            // Why an image of this shape cannot be decoded here, "" when it can: its samples
            // and `working`, what its decoder holds beside them meanwhile (counted at the
            // decoder's own bytes a sample: a copy of the picture, a tile; not its rows), must
            // fit decode_allowance(); `apart`, the library's working state at the decode's
            // peak beyond the samples, must fit max_working_bytes(); the samples, `working`
            // and `apart` together max_held_bytes(). `input`, the encoded image when the
            // decoder holds it whole (a codestream), is counted as its own size, within
            // max_encoded_bytes(). All of it must fit what the thread's budgets have left.
            // The reason begins "image too large" and gives the figures. A refusal for want of
            // budget is noted in the budgets (refused()); one past the decode limit or a
            // bound itself is not, whatever the budgets have left.
            std::string too_large(size_t width, size_t height, size_t channels, int depth, size_t working = 0, size_t apart = 0, size_t input = 0);
            // What libjpeg holds beside the picture while it decodes the stream whose first
            // bytes are `head` (its coefficients, when the stream has several scans), for the
            // readers that have libjpeg decode streams inside their files; `unknown` when
            // the bytes do not hold the stream's header up to its first scan.
            size_t jpeg_coefficient_bytes(const uint8_t *head, size_t size, size_t unknown);
            // The few rows a decoder holds beside the image (megabytes at the widest) are not
            // counted against the decode limit: a row past this many bytes is, as a row can be
            // the whole picture. counted_row() is what of a row of `bytes` counts.
            constexpr size_t UNCOUNTED_ROW_BYTES = size_t(64) << 20;
            inline size_t counted_row(size_t bytes) { return bytes > UNCOUNTED_ROW_BYTES ? bytes : 0; }
            // Logs "<format>: <what> (<path>)" at error level and empties the image.
            void fail_decode(Image &image, const char *format, const std::string &what, const std::string &path);
            // Empties the image and returns why, for the decoders below.
            std::string failed(Image &image, const std::string &why);

            // The decoders of bytes in memory, one per format. Each decodes as its format's
            // file reader does (the same code; only where the bytes come from differs), so an
            // image reads alike from a file and from a download. Each fills the image and
            // returns "", or returns why it could not, leaving the image empty. They log no
            // error: the caller names the bytes (a path, a URL) in its own line.
            std::string decode_png(Image &image, const uint8_t *data, size_t size, bool palette_indices);
            std::string decode_jpeg(Image &image, const uint8_t *data, size_t size);
            std::string decode_j2k(Image &image, const uint8_t *data, size_t size);
            std::string decode_tiff(Image &image, const uint8_t *data, size_t size);
            std::string decode_qoi(Image &image, const uint8_t *data, size_t size);
            std::string decode_pbm(Image &image, const uint8_t *data, size_t size);

            // An encoder's output file: a partial file of its own beside the path (see
            // PartialFile), which takes the path's name only once complete, so a run stopped
            // mid-write never leaves a damaged image under a product's name, a failed write
            // does not destroy the file it was to replace, and two writers of one name never
            // share a file. A partial file not committed by the end of the object's life is
            // removed. Each failure is logged once, as "<the encoder's line> : <path>: <why>",
            // and kept for the caller (result()).
            class PartialOutput
            {
            public:
                explicit PartialOutput(std::string path) : d_path(std::move(path)) {}

                // Creates the partial file, once the encoder knows it can write the image;
                // when it cannot, fails with `line`, the encoder's line for an output it
                // cannot open.
                bool open(const char *line);
                const std::string &path() const { return d_path; }
                PartialFile &file() { return d_file; }
                // Gives the complete file its path's name (see PartialFile::commit: an earlier
                // run's file is replaced, one written meanwhile is not); false, logged, when that
                // fails. committed() is the name it took.
                bool commit();
                // Gives it the first free of `base` + `extension`, `base`_2 + `extension`, ...;
                // false, logged, when that fails.
                bool commitFirstFree(const std::string &base, const std::string &extension);
                const std::string &committed() const { return d_file.committed(); }
                // Logs `line` (the encoder's line for what failed) with the path and the reason:
                // the system's when a write of the partial file failed, else `why`. Removes the
                // partial file; returns false.
                bool fail(const std::string &line, const std::string &why);
                // For an image without samples: logs `line` at trace level only, as nothing
                // went wrong but there is nothing to write; returns false.
                bool nothing_to_write(const char *line);
                // The name committed, or why nothing was.
                SaveResult result() const { return {committed(), d_error, d_file.committed_file()}; }

            private:
                bool failed_commit();

                std::string d_path, d_error;
                PartialFile d_file;
            };

            // The encoders behind save_img() and the save_* functions: each checks the image,
            // opens the output and writes the image into it, false (logged) when it could not.
            // The caller commits. `fast` is for PNG: no row filters.
            using Writer = bool (*)(Image &image, PartialOutput &out, bool fast);
            bool write_png(Image &image, PartialOutput &out, bool fast);
            bool write_jpeg(Image &image, PartialOutput &out, bool fast);
            bool write_j2k(Image &image, PartialOutput &out, bool fast);
            bool write_tiff(Image &image, PartialOutput &out, bool fast);
            bool write_qoi(Image &image, PartialOutput &out, bool fast);
            bool write_pbm(Image &image, PartialOutput &out, bool fast);
            // Writes the image to `path` with `write`, replacing what was there once complete,
            // or, `first_free`, under the first free of path, path_2, ... (the number before
            // the extension). `why_another_name`, when given, is set to why the file took
            // another name than `path` (see whyItTookAnotherName), or "".
            SaveResult save_with(Writer write, Image &image, const std::string &path, bool fast, bool first_free = false, std::string *why_another_name = nullptr);
            // save_with(), for save_img() and save_img_safe(): once committed, logs "Saving <the
            // name taken>...", and a warning when another writer's file, a change of the file
            // there, or a file it may not replace, made it other than `path`.
            SaveResult save_announced(Writer write, Image &image, const std::string &path, bool fast, bool first_free);

            // An image file open for reading as read_image_file() reads it, for a reader that
            // takes it a part at a time: a plain file, opened without waiting on a named pipe
            // planted at its name, no longer than max_encoded_bytes() by its size.
            class ImageFile
            {
            public:
                explicit ImageFile(const std::string &path);
                ~ImageFile();
                ImageFile(const ImageFile &) = delete;
                ImageFile &operator=(const ImageFile &) = delete;

                // "" while the file can be read, else why not (the caller names the file).
                const std::string &error() const { return d_error; }
                // The size the file states; where a read begins, not a bound.
                uint64_t stated_size() const { return d_size; }
                // Up to `most` bytes into `into`: how many came, 0 at the end of the file or on
                // a failure (error()).
                size_t read(void *into, size_t most);
                // Up to `most` bytes from `offset` on, wherever read() stands: how many came, 0
                // past the end or on a failure (error()).
                size_t read_at(uint64_t offset, void *into, size_t most);

            private:
                int d_fd = -1;
                uint64_t d_size = 0;
                std::string d_error;
            };

            bool file_exists(const std::string &path);
            // Whether the file at `path` is to be decoded as `format` ("QOI"), the first step of
            // every file reader: a missing one is not, leaving the image as it was; one longer
            // than any image read here (max_encoded_bytes()) is refused before a byte of it is
            // read, as a download of that length is, logged naming the file (see fail_decode)
            // and leaving the image empty, so a huge file in a product's folder costs that
            // channel alone.
            bool file_to_decode(Image &image, const char *format, const std::string &path);
        } // namespace io_detail
    } // namespace image
} // namespace corvane
