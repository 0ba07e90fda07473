#pragma once

// A product: what one instrument made of one pass. On disk it is a directory holding
// "product.cbor" (the CBOR encoding of `contents`) and whatever data files the product type
// writes beside it.
//
// "product.cbor" layout: one CBOR map (RFC 8949, definite lengths, keys in ascending byte
// order as the JSON library encodes a document). Keys of every product: "instrument" (text),
// "type" (text, selects the loader), optional "product_source" (text), "product_timestamp"
// (number), "preset_cache" (map of preset name to bool). Product types add their own keys
// ("images", "projection_cfg", "calibration", "data", "tle" ...); unknown keys are kept.

#include "utils/result_file.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace products
    {
        class Product
        {
        public:
            nlohmann::json contents;
            std::string instrument_name;
            std::string type;
            // Lets processing with presets skip presets already saved ("preset_cache").
            bool use_preset_cache = false;
            // What `contents` took in memory as load() read it (0 for a product not loaded):
            // what holds many products together (a dataset) counts it.
            size_t document_memory = 0;

        public:
            // A product's document can be the largest thing a process holds: it is freed
            // without being held twice (see releaseDocument).
            virtual ~Product();

            // Writes "product.cbor" into an existing directory. Throws corvane_exception_t
            // naming the file when it cannot be written.
            virtual void save(std::string directory);
            // Fills the product from a "product.cbor" path or http(s) URL, replacing
            // `contents`, `instrument_name` and `type`. Its document, downloaded or local, is
            // held to twice what a product file may hold over the network in memory: one that
            // would take more is refused, naming the file, as it reaches that.
            virtual void load(std::string path);

            bool has_product_source();
            std::string get_product_source();
            void set_product_source(std::string source);
            bool has_product_timestamp();
            double get_product_timestamp();
            void set_product_timestamp(double timestamp);
        };

        // The files a save of a product commits beside its "product.cbor" before writing it
        // (channel images). A file that took the name asked for stays whatever fails after
        // it: it is a whole image the user may still want, however the save ends (the disk
        // filled at "product.cbor", a later channel could not be written), and what it
        // replaced is gone; so does one numbered beside a pipe, a device, a socket or a folder
        // (KeptName::NOT_A_FILE). One that took a numbered name, because another writer's
        // file held the name asked for, is known to nothing but this save, and only through a
        // "product.cbor" that names it: unless kept, it is removed again as this goes, so a
        // save that may not replace another's product leaves nothing of its own beside it.
        class FilesOfASave
        {
        public:
            FilesOfASave() = default;
            ~FilesOfASave();
            FilesOfASave(const FilesOfASave &) = delete;
            FilesOfASave &operator=(const FilesOfASave &) = delete;

            void add(const CommittedFile &file);
            // The save is complete: its files stay.
            void keep() { d_files.clear(); }

        private:
            std::vector<CommittedFile> d_files;
        };

        // Product type (as products write it under "type") to the loader of that type.
        using ProductLoader = std::function<std::shared_ptr<Product>(std::string)>;
        extern std::map<std::string, ProductLoader> product_loaders;

        // Fired by registerProducts so plugins add their product types.
        struct RegisterProductsEvent
        {
            std::map<std::string, ProductLoader> &product_loaders;
        };

        // Empties product_loaders, registers the built-in product types and fires
        // RegisterProductsEvent. Called once at start-up.
        void registerProducts();

        // A product directory, a "product.cbor" file or an http(s) URL of either, loaded as
        // the type registered for its "type" (a plain Product for an unknown type). With
        // `full` false, a plain Product whatever the type: only the common part is read.
        // The product file a path names: a folder, local or a URL whose path does not end in
        // ".cbor" (nor its query name one), gets "/product.cbor"; else the file itself.
        std::string completeProductPath(std::string path);
        std::shared_ptr<Product> loadProduct(std::string path, bool full = true);

        // Whether `path` is an http:// or https:// URL (matched in full: a local file named
        // "httpdata" is a file).
        bool isHttpPath(const std::string &path);

        // `relative` (a name from a product or dataset file, "/" between its folders) inside
        // `directory`: a file path, or, when `directory` is an http(s) URL, the URL with each
        // of those names percent-encoded, so that a "#", "?", "%" or " " in a name is part of
        // the name the server is asked for.
        std::string pathInside(const std::string &directory, const std::string &relative);

        // The bytes of a local file or an http(s) URL. Throws "Bad file : " + path for a
        // missing local path and "Could not download from : " + path for a failed download; a
        // local file longer than a product's document may take in memory is refused unread.
        std::vector<uint8_t> readProductBytes(const std::string &path);

        // Whether a file name from a product file names a plain file beside it: not empty,
        // no directory separator, not "." or "..".
        bool isPlainFileName(const std::string &name);
    } // namespace products
} // namespace corvane
