#include "products/product.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "products/image_product.h"
#include "products/punctiform_product.h"
#include "utils/json.h"
#include "utils/result_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace corvane
{
    namespace products
    {
        std::map<std::string, ProductLoader> product_loaders;

        bool isHttpPath(const std::string &path) { return path.rfind("http://", 0) == 0 || path.rfind("https://", 0) == 0; }

        std::string pathInside(const std::string &directory, const std::string &relative)
        {
            if (!isHttpPath(directory))
                return directory + "/" + relative;
            // One name a step: each step moves past a "/" of `relative`, the last ends it.
            std::string url = directory;
            size_t start = 0;
            for (size_t slash = relative.find('/'); slash != std::string::npos; start = slash + 1, slash = relative.find('/', start))
                url += "/" + url_path_segment(relative.substr(start, slash - start));
            return url + "/" + url_path_segment(relative.substr(start));
        }

        namespace
        {
            // Whether a URL names the product file itself: its path (what comes before its
            // query or fragment) ends in ".cbor", or its query names one ("get?file=x.cbor").
            // A folder whose name merely holds ".cbor" ("pass.cbor files") is a folder, as it
            // is on disk.
            bool urlNamesCborFile(const std::string &url)
            {
                const std::string ending = ".cbor";
                const size_t path_end = std::min(url.find_first_of("?#"), url.size());
                const bool path_ends_so = path_end >= ending.size() && url.compare(path_end - ending.size(), ending.size(), ending) == 0;
                return path_ends_so || url.find(ending, path_end) != std::string::npos;
            }
        } // namespace

        namespace
        {
            // What a product's document may take in memory, downloaded or read from a folder.
            // A value costs some sixteen bytes however few it took in the file, and a text,
            // list or object more: twice the download bound is what a file at that bound of
            // numbers (nine bytes each) takes, the densest a real product is, so one of tiny
            // values cannot make the bound cost gigabytes. The largest real products, points of
            // the longest passes, hold tens of MiB.
            constexpr size_t PRODUCT_DOCUMENT_MEMORY = 2 * download_bounds::PRODUCT_FILE.bytes;
        } // namespace

        bool isPlainFileName(const std::string &name)
        {
            return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos && name.find('\\') == std::string::npos &&
                   name.find('\0') == std::string::npos;
        }

        std::vector<uint8_t> readProductBytes(const std::string &path)
        {
            if (isHttpPath(path))
            {
                // Handed over as it is released: the bytes are never held twice.
                DownloadBuffer body;
                if (perform_http_request(path, body, download_bounds::PRODUCT_FILE))
                    throw TESSARY_ERROR("Could not download from : " + path);
                std::vector<uint8_t> bytes;
                body.moveTo(bytes);
                return bytes;
            }

            // A save killed there as it replaced a product has its files set aside: they go back
            // (or, once it gave all its files their names, go) before the product is read.
            finishInterruptedSave(std::filesystem::path(path).parent_path().string());
            std::error_code ec;
            if (!std::filesystem::exists(path, ec))
                throw TESSARY_ERROR("Bad file : " + path);
            // A directory or an unreadable file exists but yields no bytes: say so instead of
            // waiting for an end of file that never comes.
            if (!std::filesystem::is_regular_file(path, ec))
                throw TESSARY_ERROR("Could not parse product data from : " + path + " (not a regular file)");
            // Every byte a product's writer puts in its file costs its document at least one:
            // a longer file is no product, and is not read. One that grows meanwhile is read
            // no further than a block past the bound.
            auto tooLong = [&](uintmax_t bytes) {
                return TESSARY_ERROR("Could not parse product data from : " + path + " (it holds at least " + std::to_string(bytes) +
                                     " bytes, more than the " + std::to_string(PRODUCT_DOCUMENT_MEMORY) +
                                     " bytes of memory a product's document may take)");
            };
            const uintmax_t size = std::filesystem::file_size(path, ec);
            if (!ec && size > PRODUCT_DOCUMENT_MEMORY)
                throw tooLong(size);
            std::ifstream file(path, std::ios::binary);
            if (!file)
                throw TESSARY_ERROR("Could not parse product data from : " + path + " (cannot be opened)");
            std::vector<uint8_t> bytes;
            bytes.reserve(ec ? 0 : (size_t)size);
            char chunk[1 << 16];
            while (bytes.size() <= PRODUCT_DOCUMENT_MEMORY && file.read(chunk, sizeof chunk).gcount() > 0)
                bytes.insert(bytes.end(), chunk, chunk + file.gcount());
            if (file.bad())
                throw TESSARY_ERROR("Could not parse product data from : " + path + " (read error)");
            if (bytes.size() > PRODUCT_DOCUMENT_MEMORY)
                throw tooLong(bytes.size());
            return bytes;
        }

        void FilesOfASave::add(const CommittedFile &file)
        {
            // A pipe, a socket or a folder under the name is nobody's product: an image
            // numbered beside one is this save's own, and stays as one under its name would.
            if (file.new_name && file.kept != KeptName::NONE && file.kept != KeptName::NOT_A_FILE)
                d_files.push_back(file);
        }

        FilesOfASave::~FilesOfASave()
        {
            for (const CommittedFile &file : d_files)
            {
                std::string why_not;
                if (withdrawCommitted(file, why_not))
                    logger->info("Removed %s again: it took a numbered name beside another writer's file, for a product that was not saved",
                                 file.name.c_str());
                else
                    logger->warn("Could not remove %s, which took a numbered name beside another writer's file, for a product that was not saved: %s",
                                 file.name.c_str(), why_not.c_str());
            }
        }

        Product::~Product() { releaseDocument(contents); }

        void Product::save(std::string directory)
        {
            if (!contents.is_object())
                contents = nlohmann::json::object();
            contents["instrument"] = instrument_name;
            contents["type"] = type;
            std::vector<uint8_t> cbor = nlohmann::json::to_cbor(contents);
            const std::string path = directory + "/product.cbor";
            // A product file of another save committed meanwhile is that save's, and stays. A
            // subclass saving the files this one names has begun the save already, and given
            // them their names with this one's.
            std::optional<FolderSave> own;
            std::optional<FolderSave::Joined> joined;
            if (FolderSave::joinedFor(path) == nullptr)
                joined.emplace(own.emplace(directory));
            writeFileAtomically(path, std::string(cbor.begin(), cbor.end()));
        }

        void Product::load(std::string path)
        {
            std::vector<uint8_t> bytes = readProductBytes(path);
            nlohmann::json decoded;
            size_t memory = 0;
            try
            {
                decoded = parseSortedCborDocument(bytes.data(), bytes.size(), path, PRODUCT_DOCUMENT_MEMORY, &memory);
            }
            catch (std::exception &e)
            {
                throw TESSARY_ERROR("Could not parse product data from : " + path + " (" + reasonOf(e) + ")");
            }
            contents = std::move(decoded);
            document_memory = memory;
            // Required keys are looked up by subscript: a missing one reads as null and the
            // JSON library names the type it found.
            instrument_name = contents["instrument"].get<std::string>();
            type = contents["type"].get<std::string>();
        }

        bool Product::has_product_source() { return contents.is_object() && contents.contains("product_source"); }
        std::string Product::get_product_source() { return contents["product_source"].get<std::string>(); }
        void Product::set_product_source(std::string source) { contents["product_source"] = source; }
        bool Product::has_product_timestamp() { return contents.is_object() && contents.contains("product_timestamp"); }
        double Product::get_product_timestamp() { return contents["product_timestamp"].get<double>(); }
        void Product::set_product_timestamp(double timestamp) { contents["product_timestamp"] = timestamp; }

        std::string completeProductPath(std::string path)
        {
            std::error_code ec;
            if (std::filesystem::is_directory(path, ec) || (isHttpPath(path) && !urlNamesCborFile(path)))
                path += "/product.cbor";
            return path;
        }

        std::shared_ptr<Product> loadProduct(std::string path, bool full)
        {
            path = completeProductPath(path);
            if (full)
            {
                // The probe's document goes before the product's is read: a product's
                // document can be the largest thing a process holds, and must not be held twice.
                std::string type;
                {
                    Product probe;
                    probe.load(path);
                    type = probe.type;
                }
                auto loader = product_loaders.find(type);
                if (loader != product_loaders.end())
                    return loader->second(path);
            }
            auto product = std::make_shared<Product>();
            product->load(path);
            return product;
        }

        void registerProducts()
        {
            product_loaders.clear();
            product_loaders.emplace("image", [](std::string path) {
                auto product = std::make_shared<ImageProduct>();
                product->load(path);
                return std::shared_ptr<Product>(product);
            });
            product_loaders.emplace("punctiform", [](std::string path) {
                auto product = std::make_shared<PunctiformProduct>();
                product->load(path);
                return std::shared_ptr<Product>(product);
            });
            eventBus->fire_event<RegisterProductsEvent>({product_loaders});
        }
    } // namespace products
} // namespace corvane
