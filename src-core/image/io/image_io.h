#pragma once

// Image files: reading, writing and the choice of codec.
//
// Readers choose the codec by the leading bytes, never by the name; writers choose it by
// the extension of the last path component. Decoders read hostile data: a file that cannot
// be decoded is logged and leaves an empty image (a missing file leaves the image as it
// was). Encoders write under a partial name of their own ("<path>.part", see PartialFile)
// and rename the file once complete: a failed or interrupted write never leaves a damaged
// file under the path, nor replaces what was there. Every writer returns whether it
// committed its file, under which name, and why not; what failed is logged, naming the file
// and the system's reason.

#include "image/image.h"
#include "utils/result_file.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace corvane
{
    namespace image
    {
        // What a save did. A committed file gives the name it took: the path asked for, unless
        // another writer committed a file there while this one was written, which is kept (this
        // file then takes the first free numbered name beside it, see PartialFile::commit). A
        // save that committed nothing gives why: the system's reason for a write that failed,
        // else the encoder's, as logged.
        struct SaveResult
        {
            std::string name;
            std::string error;
            // The file committed, for a caller whose save of several files failed later on
            // (see withdrawCommitted).
            CommittedFile file;
            explicit operator bool() const { return !name.empty(); }
        };

        // Dispatch.
        void load_img(Image &image, std::string path);
        // The format a file's leading bytes name ("PNG"), as load_img reads them; empty when
        // they name none of image_formats() (or the file cannot be read).
        std::string image_format(const std::string &path);
        // What stands at `path` when it is there but is no plain file, following links: "a
        // folder", "a named pipe", "a socket" or "a device", of which load_img() reads nothing;
        // nullptr for a plain file or nothing at all.
        const char *not_an_image_file(const std::string &path);
        std::vector<std::string> image_formats();
        // How many leading bytes choose the format: image_format() of bytes looks at no more.
        constexpr size_t FORMAT_HEAD_BYTES = 10;
        // The format leading bytes name, as decode_img() chooses it; empty when they name
        // none. Give it FORMAT_HEAD_BYTES bytes, or all there are.
        std::string image_format(const uint8_t *data, size_t size);
        // Decodes JPEG or PNG bytes, as a map tile server sends them; other bytes leave the
        // image as it was. decode_img() reads every format.
        void load_img(Image &image, uint8_t *buffer, int size);

        // What decode_img() found: the format the leading bytes name ("PNG", empty when they
        // name none) and why nothing was decoded, empty when the image holds the picture.
        struct DecodeResult
        {
            std::string format;
            std::string error;
            explicit operator bool() const { return error.empty(); }
        };
        // Decodes `size` bytes in memory as load_img() decodes a file that holds them: every
        // format of image_formats(), chosen by the same leading bytes, by the same decoder,
        // within max_decoded_bytes(), GeoTIFF projections included. Logs no error: the caller
        // says where the bytes came from. Bytes that name no format leave the image as it
        // was; bytes that cannot be decoded leave it empty.
        DecodeResult decode_img(Image &image, const uint8_t *data, size_t size);
        bool append_ext(std::string *path, bool product = false);
        // Logs "Saving <name>..." with the name the file took, once it took it.
        SaveResult save_img(Image &image, std::string path, bool fast = true);
        // save_img() under the first free name of path, path_2, path_3 ... (the number before
        // the extension), never replacing a file.
        SaveResult save_img_safe(Image &image, std::string path, bool fast = true);

        // The extension of the last path component, with its full stop (".png"), when it is
        // one of ours; empty otherwise.
        std::string known_extension(const std::string &path);

        // PNG.
        struct png_src
        {
            const uint8_t *data;
            int32_t size;
            int32_t pos;
        };
        void load_png(Image &image, std::string path, bool palette_indices = false);
        void load_png(Image &image, uint8_t *buffer, int size, bool palette_indices = false);
        SaveResult save_png(Image &image, std::string path, bool fast = true);

        // JPEG on the system library (8-bit files and memory).
        void load_jpeg(Image &image, std::string path);
        void load_jpeg(Image &image, uint8_t *buffer, int size);
        SaveResult save_jpeg(Image &image, std::string path);
        std::vector<uint8_t> save_jpeg_mem(Image &image);

        // JPEG streams from downlinks: one grey image of the first width x height decoded
        // samples (8-bit streams on the system libjpeg, baseline or progressive; 12-bit ones
        // on our own decoder, widened to 16 bits). Normal mode returns an empty image on any
        // fault, damaged data included; with ignore_errors, decoding goes on past damage
        // (resynchronising at restart markers, filling what is missing) and what was decoded
        // is returned, empty only when the stream gave no row.
        Image decompress_jpeg(uint8_t *data, int length, bool ignore_errors = false);
        Image decompress_jpeg12(uint8_t *data, int length, bool ignore_errors = false);

        // JPEG 2000 raw codestreams.
        SaveResult save_j2k(Image &image, std::string path);
        void load_j2k(Image &image, std::string path);
        Image decompress_j2k_openjp2(uint8_t *data, int length);

        // TIFF with GeoTIFF tags.
        void load_tiff(Image &image, std::string path);
        SaveResult save_tiff(Image &image, std::string path);

        // QOI and binary PGM/PPM.
        void load_qoi(Image &image, std::string path);
        SaveResult save_qoi(Image &image, std::string path);
        void load_pbm(Image &image, std::string path);
        SaveResult save_pbm(Image &image, std::string path);

        // Decoders refuse images whose samples would need more than this many bytes, so a
        // few lying header bytes cannot make us allocate gigabytes. What a decoder holds beside
        // the samples while it works counts within the same bytes when it is a copy of the
        // picture (a whole tile, a row buffer past a few megabytes), and within as many bytes
        // again, apart, when it is a library's own working state (a progressive JPEG's
        // coefficients, what OpenJPEG sets up for a codestream); all of it together within
        // seven quarters of this. A codestream held whole while it is decoded counts as its
        // own size, which max_encoded_bytes() bounds. Fuzzers lower it.
        size_t max_decoded_bytes();
        void set_max_decoded_bytes(size_t bytes);

        // While it lives, holds the images this thread decodes to `bytes` together, as
        // max_decoded_bytes() holds each: a decoder refuses an image whose samples, with what
        // it holds beside them while it decodes, would pass what is left, before it decodes
        // it. The owner charges what it keeps of each image (charge()); an image it lets go of
        // again is not given back. Budgets nest, each inner one held within the outer ones;
        // other threads decode as if there were none.
        class DecodeBudget
        {
        public:
            // `what` completes the reason of a refusal: "... past the N bytes left of the
            // <bytes> that " + what ("a map tile may take").
            DecodeBudget(size_t bytes, const char *what);
            ~DecodeBudget();
            DecodeBudget(const DecodeBudget &) = delete;
            DecodeBudget &operator=(const DecodeBudget &) = delete;

            size_t bound() const { return d_bound; }
            const char *what() const { return d_what; }
            size_t spent() const { return d_spent; }
            // What is left here and in every outer budget.
            size_t left() const;
            // Counts `bytes` kept, here and in the outer budgets.
            void charge(size_t bytes);
            // What the last image refused because this budget (or an outer one) had too little
            // left would have taken, with what its decoder holds beside it; 0 while none was.
            size_t refused() const { return d_refused; }

            // The innermost budget of this thread; null outside any.
            static DecodeBudget *current();
            // The budget this one is held within; null for the outermost.
            const DecodeBudget *outer() const { return d_outer; }
            // What is left here, whatever the outer budgets have left.
            size_t own_left() const { return d_spent >= d_bound ? 0 : d_bound - d_spent; }
            // For the decoders: an image needing `bytes` was refused for want of budget.
            void note_refused(size_t bytes);

        private:
            size_t d_bound, d_spent = 0, d_refused = 0;
            const char *d_what;
            DecodeBudget *d_outer;
        };
        // The most bytes an encoded image within max_decoded_bytes() takes: its samples
        // stored without compression in the roomiest of the formats (QOI, 5 bytes for a pixel
        // of 4), and its headers. A download or a file longer than this is no image we would
        // decode.
        size_t max_encoded_bytes();
        // The bytes of the image file at `path`, for decode_img() (the QOI reader, which decodes
        // a file whole from memory, reads its files through it), read no further than
        // max_encoded_bytes(): a longer file is refused by its size before it is read, and the
        // read stops one byte past the bound should the file grow meanwhile. Anything but a
        // plain file is refused. "", or why not (the caller names the file).
        std::string read_image_file(const std::string &path, std::string &bytes);
    } // namespace image
} // namespace corvane
