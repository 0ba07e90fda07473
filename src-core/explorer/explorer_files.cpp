// File opening: every path goes through one task on the explorer's queue, which picks a
// loader by the file's extension, lets plugins add theirs, and falls back to the image loader.

#include "explorer/explorer.h"

#include "core/event_bus.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/ui_events.h"
#include "handlers/dataset/dataset_handler.h"
#include "handlers/image/image_handler.h"
#include "handlers/product/product_handler_init.h"
#include "image/io/image_io.h"
#include "products/dataset.h"
#include "products/product.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane
{
    namespace explorer
    {
        // Created at the first call, so the parts that set a loader at start-up need no particular
        // order among themselves. There is no lock: loaders are to be set before files are opened,
        // since the task queue's thread reads them.
        ExternalLoaders &externalLoaders()
        {
            static ExternalLoaders loaders;
            return loaders;
        }

        namespace
        {
            // Addresses ("http://...") are the loaders' to reach; only files can be missing.
            bool isAddress(const std::string &path) { return path.find("://") != std::string::npos; }

            // Whether the loaders can read the path, saying why not when they cannot: a folder
            // (unless the kind is kept in one), a pipe or a device (whose reading may never end),
            // or a file the system refuses to open.
            bool readable(const std::string &path, bool folder_allowed = false)
            {
                // There is no local file to examine, so an unreachable address only shows when the
                // loader tries it.
                if (isAddress(path))
                    return true;
                // Stays empty as long as nothing speaks against the path; that is also the return
                // value.
                std::string why;
                struct stat st;
                // stat follows links, so a link counts as what it points to. The file type is
                // settled before open is tried, because opening a pipe for reading can block until
                // someone writes to it. The descriptor is only a probe and is closed at once.
                if (stat(path.c_str(), &st) != 0)
                    why = std::strerror(errno);
                else if (S_ISDIR(st.st_mode))
                    why = folder_allowed ? "" : "it is a folder";
                else if (!S_ISREG(st.st_mode))
                    why = "it is not a regular file";
                else if (const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC); fd < 0)
                    why = std::strerror(errno);
                else
                    close(fd);
                if (!why.empty())
                    logger->error("File %s cannot be read: %s", path.c_str(), why.c_str());
                return why.empty();
            }

            // Runs on the task queue's thread. Failures are caught here instead of in runFileTask
            // so that the log can name the kind of file and the likely cause.
            void loadProduct(std::string path, ExplorerApplication *explorer)
            {
                logger->trace("Explorer loading product %s", path.c_str());
                if (!readable(path, true)) // a product's folder holds its product.cbor
                    return;
                try
                {
                    // The handler is built inside the try and added last, so a product that fails
                    // to load leaves the tree and the selection untouched.
                    std::shared_ptr<products::Product> product = products::loadProduct(path);
                    explorer->addHandler(handlers::getProductHandlerForProduct(product, false), true, false);
                }
                catch (std::exception &e)
                {
                    logger->error("Error loading product! Maybe not a valid product? (Reminder : Pre-2.0.0 products are NOT compatible with 2.0.0) Details : %s",
                                  e.what());
                }
            }

            void loadDataset(std::string path, ExplorerApplication *explorer)
            {
                logger->trace("Viewer loading dataset %s", path.c_str());
                if (!readable(path))
                    return;
                try
                {
                    products::DataSet dataset;
                    dataset.load(path);
                    // The handler gets the folder the dataset file lies in:
                    // "/data/pass/dataset.json" gives "/data/pass".
                    const std::string directory = std::filesystem::path(path).parent_path().string();
                    explorer->addHandler(std::make_shared<handlers::DatasetHandler>(directory, dataset), true, false);
                }
                catch (std::exception &e)
                {
                    logger->error("Error loading dataset! Maybe not a valid dataset? (Reminder : Pre-2.0.0 datasets are NOT compatible with 2.0.0) Details : %s",
                                  e.what());
                }
            }

            // The fallback of runFileTask, reached by files that no other loader claimed. It
            // therefore also meets files that are no images at all and has to turn them down with
            // a useful message. It has no try of its own: exceptions end in runFileTask.
            void loadImage(std::string path, ExplorerApplication *explorer)
            {
                logger->trace("Viewer loading image %s", path.c_str());
                // What cannot be read has no leading bytes to tell its kind by: say why instead.
                if (!readable(path))
                    return;
                // Images are known by their leading bytes, whatever their name.
                if (image::image_format(path).empty())
                {
                    // Lists the kinds that do open, so the user learns what to try instead. Only
                    // the file name is shown, not its whole path.
                    logger->error("%s is not a kind of file the explorer opens. It opens %s.", std::filesystem::path(path).filename().string().c_str(),
                                  ExplorerApplication::fileKindsText().c_str());
                    return;
                }
                // Decoding reports failure through an empty image, so the size is what tells
                // whether there is anything to show.
                image::Image img;
                image::load_img(img, path);
                if (img.size() == 0)
                    return; // the decoder said why
                // The handler is named after the file without folder and extension:
                // "/data/view.png" becomes "view".
                auto handler = std::make_shared<handlers::ImageHandler>(img, std::filesystem::path(path).stem().string());
                // Passing ec selects the form of absolute that does not throw. Making the path
                // absolute first gives a bare "view.png" the current folder as its source instead
                // of an empty string.
                std::error_code ec;
                handler->source_directory = std::filesystem::absolute(path, ec).parent_path().string();
                // Selected, so the image replaces the welcome page at once.
                explorer->addHandler(handler, true, false);
            }

            // A loader whose handler another part of the program provides.
            FileLoader external(FileLoader ExternalLoaders::*which, const char *kind)
            {
                // Captures which member to read, not the loader itself. The table of kinds is
                // built once, perhaps before the loader is set, so a copy taken then could stay
                // empty; looking it up at each call finds the loader whenever it was set.
                return [which, kind](std::string path, ExplorerApplication *explorer) {
                    const FileLoader &loader = externalLoaders().*which;
                    // An empty std::function would throw too, but without naming the kind or the
                    // path. runFileTask catches this and logs it.
                    if (!loader)
                        throw TESSARY_ERROR(std::string(kind) + " files cannot be opened in this build: " + path);
                    if (readable(path))
                        loader(path, explorer);
                };
            }

            // The kinds the explorer opens by their extension, each with its loader.
            struct BuiltInKind
            {
                const char *kind; // as the user is told
                // With the leading dot, as std::filesystem gives it. The first one is shown to the
                // user, so the current extension goes first and older ones after it; the list must
                // not be empty.
                std::vector<std::string> extensions;
                const char *loader_name;
                FileLoader loader;
            };

            // Built at the first call and constant afterwards, so the task queue's thread and
            // others can read it together without a lock. An extension belongs in one row only,
            // since the lookup stops at the first match.
            const std::vector<BuiltInKind> &builtInKinds()
            {
                static const std::vector<BuiltInKind> kinds = {
                    {"products", {".cbor"}, "Product Loader", loadProduct},
                    {"datasets", {".json"}, "Dataset Loader", loadDataset},
                    {"shapefiles", {".shp"}, "Shapefile Loader", external(&ExternalLoaders::shapefile, "Shapefile")},
                    {"DSP flowgraphs", {".corvane_dsp_flowgraph", ".corvane_dsp_flow"}, "DSP Flowgraph Loader", external(&ExternalLoaders::dsp_flowgraph, "DSP flowgraph")},
                    {"processing flowgraphs", {".corvane_processing_flowgraph"}, "Processing Flowgraph Loader",
                     external(&ExternalLoaders::processing_flowgraph, "Processing flowgraph")},
                };
                return kinds;
            }

            // The last separator stands only before the final part: with " and ", three parts give
            // "a, b and c", two give "a and b", one gives "a" and none gives an empty text.
            std::string joined(const std::vector<std::string> &parts, const std::string &last_separator)
            {
                std::string text;
                for (size_t k = 0; k < parts.size(); k++)
                    text += (k == 0 ? "" : k + 1 == parts.size() ? last_separator : ", ") + parts[k];
                return text;
            }
        } // namespace

        // Like externalLoaders, made on first use and not locked, so kinds are to be added before
        // files are opened.
        std::vector<std::string> &loaderFileKinds()
        {
            static std::vector<std::string> kinds;
            return kinds;
        }

        std::string ExplorerApplication::fileKindsText()
        {
            // The image formats are joined with a comma throughout, because the " and " is kept
            // for the outer list, where it introduces the last kind.
            std::vector<std::string> kinds = {"images (" + joined(image::image_formats(), ", ") + ")"};
            // A kind by the extension it is saved under (older ones are still read).
            for (const BuiltInKind &k : builtInKinds())
                kinds.push_back(std::string(k.kind) + " (" + k.extensions.front() + ")");
            for (const std::string &k : loaderFileKinds())
                kinds.push_back(k);
            return joined(kinds, " and ");
        }

        std::vector<LoaderEntry> ExplorerApplication::builtInLoadersFor(const std::string &path)
        {
            // Only the part from the last dot counts: "pass.v2.cbor" gives ".cbor", and a file
            // named just ".json" has no extension. The comparison is exact, upper and lower case
            // included.
            const std::string ext = std::filesystem::path(path).extension().string();
            for (const BuiltInKind &k : builtInKinds())
                if (std::find(k.extensions.begin(), k.extensions.end(), ext) != k.extensions.end())
                    return {{k.loader_name, k.loader}};
            return {};
        }

        // Judges by the path alone: it neither checks that the file exists nor runs a loader.
        // Plugins are asked with the same event as in runFileTask, so a plugin must not take that
        // event as a sign that the file is being opened.
        bool ExplorerApplication::opens(const std::string &path)
        {
            std::vector<LoaderEntry> loaders = builtInLoadersFor(path);
            eventBus->fire_event<ExplorerRequestFileLoad>({path, loaders});
            return !loaders.empty() || !image::known_extension(path).empty();
        }

        void ExplorerApplication::runFileTask(const std::string &path)
        {
            // Fired outside the try and paired with the event at the end, so the program does not
            // stay marked as busy after a missing file or a loader's exception.
            eventBus->fire_event<SetIsProcessingEvent>({});
            try
            {
                std::error_code ec;
                // The empty path is tested first to get its own message. With ec, exists returns
                // false on an error instead of throwing, so a path that cannot be examined is
                // reported as missing too.
                if (path.empty())
                    logger->error("No file to open was given!");
                else if (!isAddress(path) && !std::filesystem::exists(path, ec))
                    logger->error("File %s does not exist!", path.c_str());
                else
                {
                    std::vector<LoaderEntry> loaders = builtInLoadersFor(path);
                    // The event holds a reference to this local list, so what plugins append is
                    // here when the call returns.
                    eventBus->fire_event<ExplorerRequestFileLoad>({path, loaders});
                    // The fallback is added only after plugins were asked, so it does not compete
                    // with a plugin's loader.
                    if (loaders.empty())
                        loaders.push_back({"Image Loader", loadImage});
                    if (loaders.size() > 1)
                        logger->error("More than one loader available! TODO SELECTION MENU!");
                    // The built-in loader is first in the list, so a plugin overrides it: for a
                    // ".json" file that one plugin also claims, the list holds two entries and the
                    // plugin's runs.
                    loaders.back().second(path, this);
                }
            }
            catch (std::exception &e)
            {
                logger->error("Error opening file! => %s", e.what());
            }
            eventBus->fire_event<SetIsDoneProcessingEvent>({});
        }

        // The path is copied into the task because this call returns before the task runs. The
        // captured this stays valid, since the queue is a member of the explorer and finishes its
        // tasks in its destructor.
        void ExplorerApplication::tryOpenFileInExplorer(std::string path)
        {
            task_queue.push([this, path]() { runFileTask(path); });
        }

        void ExplorerApplication::tryOpenSomethingInExplorer(std::function<void(ExplorerApplication *)> fun)
        {
            // fun is copied for the same reason, so whatever it refers to must live until the task
            // has run. It executes on the queue's thread, not the caller's.
            task_queue.push([this, fun]() {
                eventBus->fire_event<SetIsProcessingEvent>({});
                // Exceptions are dealt with inside the task, so a failing function is logged, the
                // closing event still goes out and later tasks get their turn.
                try
                {
                    fun(this);
                }
                catch (std::exception &e)
                {
                    logger->error("Error opening file! => %s", e.what());
                }
                eventBus->fire_event<SetIsDoneProcessingEvent>({});
            });
        }
    } // namespace explorer
} // namespace corvane
