#include "products/image_product.h"

#include "core/config.h"
#include "core/exception.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "image/composite.h"
#include "image/io/image_io.h"
#include "image/meta.h"
#include "products/image/radiometry.h"
#include "utils/strings.h"
#include "utils/units.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <vector>

namespace corvane
{
    namespace products
    {
        namespace
        {
            const char *const KNOWN_IMAGE_EXTENSIONS[] = {".png", ".jpeg", ".jpg", ".j2k", ".tiff", ".tif", ".qoi", ".pbm"};
            const char *const WRITABLE_FORMATS[] = {"png", "jpg", "jpeg", "j2k", "tif", "tiff", "qoi", "pbm"};

            bool hasKnownExtension(const std::string &name)
            {
                for (const char *ext : KNOWN_IMAGE_EXTENSIONS)
                    if (name.find(ext) != std::string::npos)
                        return true;
                return false;
            }

            std::string channelImageExtension()
            {
                std::string format;
                try
                {
                    format = corvane_cfg.getValueFromCorvaneGeneral<std::string>("product_format");
                }
                catch (std::exception &e)
                {
                    logger->error("Product format not specified, using PNG! %s", e.what());
                    return "png";
                }
                for (const char *known : WRITABLE_FORMATS)
                    if (format == known)
                        return format;
                // A format that names no image codec would write files no reader can open.
                logger->error("Product format %s is not an image format, using PNG!", format.c_str());
                return "png";
            }

            std::string parentOf(const std::string &path)
            {
                std::string parent;
                if (isHttpPath(path))
                {
                    size_t slash = path.find_last_of('/');
                    parent = slash == std::string::npos ? "" : path.substr(0, slash);
                }
                else
                    parent = std::filesystem::path(path).parent_path().string();
                return parent.empty() ? "." : parent;
            }

            std::string checkedFileName(const nlohmann::json &entry_file)
            {
                std::string name = entry_file.get<std::string>();
                // Names come from the product file: they must not lead outside its directory.
                if (!isPlainFileName(name))
                    throw TESSARY_ERROR("Invalid channel file name " + name + "! Must be a plain file name beside product.cbor");
                return name;
            }

            // Why bytes that name no image format are not a picture, with their first words:
            // an error page sent in a channel's place is recognised by them.
            std::string namesNoImageFormat(const std::string &head, const char *which_bytes)
            {
                std::string formats;
                for (const std::string &format : image::image_formats())
                    formats += (formats.empty() ? "" : ", ") + format;
                return "its first bytes name no image format read here (" + formats + "); " + which_bytes +
                       " begins: " + body_preview_for_log(head.substr(0, 48));
            }

            // A channel's file (or the grid of a product saved as one), fetched from the
            // product's server and decoded where it was received, in any format the file
            // reader reads: nothing goes through a temporary file, which a full or missing
            // temporary folder would refuse. A body the server announces longer than any
            // image the decoders would take is refused before a byte of it is read, and room
            // for a shorter one is made at once. The body is looked at as it arrives: the
            // transfer stops once its first bytes name no image format, or once it is longer
            // than that bound (a reply that announces no length, or more than it announced).
            // It is kept as downloads are, in a buffer that never grows past the bound nor
            // holds the bytes twice while it grows. A download that fails throws; bytes that
            // are no picture are `why_not`, and give an empty image.
            image::Image downloadImage(const std::string &url, std::string &why_not)
            {
                const size_t longest = image::max_encoded_bytes();
                DownloadBuffer body(longest);
                std::string refused;
                bool format_known = false;
                auto head = [&] { return std::string((const char *)body.data(), std::min<size_t>(body.size(), 48)); };
                const std::string bound = " longer than the " + std::to_string(longest) + " bytes of the largest image read here";
                auto announced = [&](uint64_t length) {
                    if (length > longest)
                    {
                        refused = "the server announces " + std::to_string(length) + " bytes," + bound;
                        return false;
                    }
                    body.reserve(length); // only a head start: the body still says if it finds no room
                    return true;
                };
                auto receive = [&](const char *data, size_t size) {
                    if (!body.fits(size))
                    {
                        refused = "it is" + bound;
                        return false;
                    }
                    if (!body.append(data, size))
                    {
                        refused = "there is no memory for its first " + std::to_string(body.size() + size) + " bytes";
                        return false;
                    }
                    if (!format_known && body.size() >= image::FORMAT_HEAD_BYTES)
                    {
                        if (image::image_format(body.data(), body.size()).empty())
                        {
                            refused = namesNoImageFormat(head(), "the reply");
                            return false;
                        }
                        format_known = true;
                    }
                    return true;
                };
                if (perform_http_request_streamed(url, receive, announced))
                    throw std::runtime_error("Could not download from : " + url);
                image::Image img;
                if (!refused.empty())
                    why_not = refused;
                else if (body.empty())
                    why_not = "the server sent no bytes";
                else if (image::DecodeResult decoded = image::decode_img(img, body.data(), body.size()); !decoded)
                    why_not = decoded.format.empty() ? namesNoImageFormat(head(), "the reply") : decoded.format + ": " + decoded.error;
                return img;
            }

            // A channel's file (or the grid) from the product's folder; a missing one is an
            // empty image. The decoders name a file they refuse; one that names no format
            // they read is `why_not` here.
            image::Image loadLocalImage(const std::string &path, std::string &why_not)
            {
                image::Image img;
                std::error_code ec;
                if (!std::filesystem::exists(path, ec))
                {
                    // Only a missing file is an empty channel: a name the system cannot look
                    // up (a loop of links, a folder it may not search) is named with why.
                    if (ec)
                        why_not = "it cannot be read: " + ec.message();
                    return img;
                }
                if (image::not_an_image_file(path) == nullptr && image::image_format(path).empty())
                {
                    char head[48] = {0};
                    std::ifstream file(path, std::ios::binary);
                    if (!file)
                    {
                        why_not = std::string("it cannot be read: ") + std::strerror(errno);
                        return img;
                    }
                    file.read(head, sizeof(head));
                    const size_t got = (size_t)std::max<std::streamsize>(file.gcount(), 0);
                    why_not = got == 0 ? "the file is empty" : namesNoImageFormat(std::string(head, got), "the file");
                    return img;
                }
                image::load_img(img, path);
                return img;
            }

            // Why the picture at `where` left its channel empty (`why_not`, when the loader
            // said): kept for what renders the channel later, as a missing file is said nowhere
            // else and a decoder's error line may be long gone from sight.
            std::string whyNoImage(const std::string &where, const std::string &why_not, bool remote)
            {
                if (!why_not.empty())
                    return where + ": " + why_not;
                if (!remote)
                {
                    std::error_code ec;
                    if (!std::filesystem::exists(where, ec))
                        return "there is no file " + where;
                    if (const char *kind = image::not_an_image_file(where))
                        return where + " is " + kind + ", not a file";
                }
                return where + " could not be decoded (an error line above says why)";
            }

            // The picture of a channel, or of the grid of a product saved as one, from the
            // product's folder or its server, by one rule: a file that cannot be decoded is
            // named in an error line and leaves this image empty, and the product loads with
            // its other channels (`no_image` says why). A download that fails stops the load.
            image::Image productImage(const std::string &directory, const std::string &file, const std::string &what, bool remote,
                                      std::string &no_image)
            {
                const std::string where = pathInside(directory, file);
                std::string why_not;
                image::Image img = remote ? downloadImage(where, why_not) : loadLocalImage(where, why_not);
                if (!why_not.empty())
                    logger->error("Could not decode %s %s : %s: %s", what.c_str(), remote ? "downloaded from" : "from", where.c_str(), why_not.c_str());
                no_image = img.size() == 0 ? whyNoImage(where, why_not, remote) : "";
                return img;
            }

            size_t sampleBytes(const image::Image &img) { return img.size() * img.typesize(); }

            // Refuses the product whose images the budget refused one of (`what`, "channel 5
            // (ch5.png)"), naming what its `held` images hold ("4 images before it", "2 other
            // images") and the bound.
            void refuseWhenPassed(const image::DecodeBudget &budget, const std::string &path, const std::string &what, const std::string &held)
            {
                if (budget.refused() == 0)
                    return;
                throw TESSARY_ERROR("Product " + path + " is refused: " + what + " would need " + std::to_string(budget.refused()) +
                                    " bytes beside the " + std::to_string(budget.spent()) + " of samples its " + held + " hold, past the " +
                                    std::to_string(budget.bound()) + " bytes a product's images may hold together");
            }

            constexpr const char *PRODUCT_IMAGES_BOUND = "a product's images may hold together";

            // The image, written whole, waits under the name asked for until the save the
            // caller's thread joined gives all its files their names (see FolderSave).
            image::SaveResult writeImageChecked(image::Image &img, const std::string &path)
            {
                if (img.size() == 0)
                    return {path, "", {}}; // nothing to store; the channel loads back empty
                image::SaveResult saved = image::save_img(img, path, true);
                if (!saved)
                    throw TESSARY_ERROR("Could not write channel image " + path + ": " + saved.error);
                return saved;
            }
        } // namespace

        void ImageProduct::save(std::string directory)
        {
            if (save_as_matrix)
                contents["save_as_matrix"] = true;
            const std::string ext = channelImageExtension();

            // Each entry is rebuilt from its channel, and entries past the channel count go,
            // so a re-saved product never keeps stale keys or phantom channels.
            nlohmann::json entries = nlohmann::json::array();
            for (auto &holder : images)
            {
                if (!isPlainFileName(holder.filename) && !holder.filename.empty())
                    throw TESSARY_ERROR("Invalid channel file name " + holder.filename + "! Must be a plain file name");
                if (!hasKnownExtension(holder.filename))
                    holder.filename += "." + ext;
                else if (!d_no_not_save_images)
                    logger->trace("Image format was specified in product call. Not supposed to happen!");
                nlohmann::json entry;
                entry["file"] = holder.filename;
                entry["name"] = holder.channel_name;
                entry["abs_index"] = holder.abs_index;
                entry["bit_depth"] = holder.bit_depth;
                entry["transform"] = holder.ch_transform;
                if (holder.wavenumber != -1)
                    entry["wavenumber"] = holder.wavenumber;
                if (holder.polarization != 0)
                    entry["polarization"] = holder.polarization;
                if (holder.bandwidth != -1)
                    entry["bandwidth"] = holder.bandwidth;
                if (!holder.calibration_type.empty())
                    entry["calibration_type"] = holder.calibration_type;
                entries.push_back(std::move(entry));
            }
            if (!images.empty())
                contents["images"] = std::move(entries);
            else if (contents.is_object())
                contents.erase("images");

            // The product lists the file each image really took; a save that fails goes back
            // to the names asked for: images under those stay, numbered ones are removed again.
            std::vector<std::string> asked;
            for (auto &holder : images)
                asked.push_back(holder.filename);
            auto namesWritten = [&](size_t i, const std::string &written) {
                const std::string file = std::filesystem::path(written).filename().string();
                if (file == images[i].filename)
                    return;
                images[i].filename = file;
                contents["images"][i]["file"] = file;
            };
            // Begun before the first image is written: whatever another writer commits from
            // now on, and whatever another save under way has written, stays its own. The images
            // wait, whole, until all take their names together with the product file.
            FolderSave save(directory);
            const FolderSave::Joined joined(save);
            FilesOfASave committed;
            // Settles the save with the product file still to come (a save that fails before
            // it takes its name puts back what its images replaced), and, when it goes on to
            // the product file, the names of empty channels, which must be free under the
            // save's number too. Gives the first image that could not take a name, and why.
            auto settle = [&](const std::vector<image::SaveResult> &written, bool to_the_product) {
                std::vector<std::string> free_too;
                if (to_the_product)
                    for (auto &holder : images)
                        if (holder.image.size() == 0 && !save_as_matrix)
                            free_too.push_back(directory + "/" + holder.filename);
                save.settle({directory + "/product.cbor"}, free_too);
                std::string failed;
                for (const image::SaveResult &saved : written)
                {
                    if (saved.name.empty())
                        continue;
                    const FolderSave::Settled settled = save.settledFor(saved.name);
                    committed.add(settled.file);
                    if (settled.file.name.empty() && !settled.error.empty() && failed.empty())
                        failed = "Could not write channel image " + saved.name + ": " + settled.error;
                }
                return failed;
            };
            // The name the image saved as `saved` took in the save.
            auto tookName = [&](const image::SaveResult &saved) {
                const FolderSave::Settled settled = save.settledFor(saved.name);
                return settled.file.name.empty() ? save.nameFor(saved.name) : settled.file.name;
            };
            try
            {
                if (!save_as_matrix && !d_no_not_save_images)
                {
                    // One channel per iteration: each encodes and writes its own file.
                    std::mutex error_mtx;
                    std::string first_error;
                    std::vector<image::SaveResult> written(images.size());
#pragma omp parallel for schedule(dynamic)
                    for (long i = 0; i < (long)images.size(); i++)
                    {
                        try
                        {
                            const FolderSave::Joined in_the_save(save);
                            written[i] = writeImageChecked(images[i].image, directory + "/" + images[i].filename);
                        }
                        catch (std::exception &e)
                        {
                            std::lock_guard<std::mutex> lock(error_mtx);
                            if (first_error.empty())
                                first_error = e.what();
                        }
                    }
                    const std::string failed = settle(written, first_error.empty());
                    if (!first_error.empty())
                        throw std::runtime_error(first_error);
                    if (!failed.empty())
                        throw TESSARY_ERROR(failed);
                    for (size_t i = 0; i < images.size(); i++)
                        namesWritten(i, tookName(written[i]));
                }

                if (save_as_matrix && !images.empty())
                {
                    int count = (int)images.size();
                    int side = (int)std::ceil(std::sqrt((double)count));
                    while (side * side < count)
                        side++;
                    logger->debug("Using size %d", side);
                    image::Image grid = image::make_manyimg_composite(side, side, count, [this](int i) { return images[i].image; });
                    const image::SaveResult saved = writeImageChecked(grid, directory + "/" + images[0].filename);
                    if (const std::string failed = settle({saved}, true); !failed.empty())
                        throw TESSARY_ERROR(failed);
                    namesWritten(0, tookName(saved));
                    contents["img_matrix_size"] = side;
                }

                Product::save(directory);
            }
            catch (...)
            {
                for (size_t i = 0; i < images.size(); i++)
                    namesWritten(i, asked[i]);
                throw;
            }
            committed.keep();
        }

        // Four images at the decode limit, 4 GiB. The largest real products hold some 2.8 GB (a
        // polar imager's 25 channels of 16-bit samples over a 15-minute pass, six of them at
        // 250 m: 8192 x 24000 each) or 2.4 GB (a geostationary full disk of 16 channels, the
        // finest 21696 x 21696), so these load with half as much again to spare.
        size_t ImageProduct::images_bound()
        {
            const size_t limit = image::max_decoded_bytes();
            return limit > SIZE_MAX / 4 ? SIZE_MAX : 4 * limit;
        }

        namespace
        {
            // `folder` without the separators it ends in, when it is `own` (a product's folder
            // URL) or a folder below it: the rest plain names, nothing a server would read as
            // another step (no "%", "?", "#"); else none.
            std::optional<std::string> folderWithin(const std::string &folder, const std::string &own)
            {
                std::string within = folder;
                while (within.size() > own.size() && within.back() == '/')
                    within.pop_back();
                if (within.compare(0, own.size(), own) != 0)
                    return std::nullopt;
                const std::string rest = within.substr(own.size());
                if (!rest.empty() && (rest[0] != '/' || rest.find_first_of("%?#") != std::string::npos))
                    return std::nullopt;
                for (size_t start = 1, end; start <= rest.size(); start = end + 1)
                {
                    end = std::min(rest.find('/', start), rest.size());
                    if (!isPlainFileName(rest.substr(start, end - start)))
                        return std::nullopt;
                }
                return within;
            }
        } // namespace

        std::optional<std::string> ImageProduct::lazy_channel_folder()
        {
            if (!contents.is_object() || !contents.contains("lazyload_path"))
                return std::nullopt;
            const std::string folder = contents["lazyload_path"].get<std::string>();
            if (d_remote_path.empty())
                return folder;
            if (std::optional<std::string> within = folderWithin(folder, parentOf(d_remote_path)))
                return within;
            if (!d_outside_folder_said) // once a product, not at each composite
                logger->error("Product %s names %s to load its channels from, outside its own location: nothing is read from there, its channels "
                              "are those downloaded with it",
                              printable_for_log(d_remote_path).c_str(), printable_for_log(folder).c_str());
            d_outside_folder_said = true;
            return std::nullopt;
        }

        void ImageProduct::load_channel_image(ImageHolder &holder, const std::string &folder)
        {
            if (!isPlainFileName(holder.filename))
                throw TESSARY_ERROR("Invalid channel file name " + holder.filename + "!");
            image::DecodeBudget budget(images_bound(), PRODUCT_IMAGES_BOUND);
            size_t others = 0;
            for (const ImageHolder &other : images)
                if (&other != &holder && other.image.size() > 0)
                {
                    budget.charge(sampleBytes(other.image));
                    others++;
                }
            const std::string what = "channel " + holder.channel_name + " (" + holder.filename + ")";
            // Only a product read over HTTP downloads: its folder is its own location (see
            // lazy_channel_folder). One from a folder reads files, whatever it names.
            if (!d_remote_path.empty() && isHttpPath(folder))
                holder.image = productImage(folder, holder.filename, what, true, holder.no_image_why);
            else
            {
                const std::string path = folder + "/" + holder.filename;
                image::load_img(holder.image, path);
                holder.no_image_why = holder.image.size() == 0 ? whyNoImage(path, "", false) : "";
            }
            refuseWhenPassed(budget, folder, what, std::to_string(others) + " other images");
        }

        void ImageProduct::require_channel(const ImageHolder &holder) const
        {
            if (!holder.unfitted_transform_why.empty())
                throw TESSARY_ERROR(holder.unfitted_transform_why);
            if (holder.image.size() > 0)
                return;
            const std::string why = holder.no_image_why.empty() ? "it holds no samples" : holder.no_image_why;
            throw TESSARY_ERROR("Channel " + holder.channel_name + " (" + holder.filename + ") has no image: " + why);
        }

        void ImageProduct::load(std::string path)
        {
            Product::load(path);
            const std::string directory = parentOf(path);
            const bool remote = isHttpPath(path);
            d_remote_path = remote ? path : "";
            d_outside_folder_said = false;

            if (contents.contains("save_as_matrix"))
                save_as_matrix = contents["save_as_matrix"].get<bool>();

            // The channels' images are held together to one bound: each is refused before it
            // is decoded once it would take them past it, and the product with it.
            image::DecodeBudget budget(images_bound(), PRODUCT_IMAGES_BOUND);
            size_t images_held = 0;
            auto keep = [&](const image::Image &img) {
                budget.charge(sampleBytes(img));
                images_held += img.size() > 0;
            };

            image::Image grid;
            std::string no_grid;
            int side = 0;
            const char *NOT_LOADED = "the product was read without its images";
            if (save_as_matrix)
            {
                std::string grid_file = checkedFileName(contents["images"][0]["file"]);
                if (remote || !d_no_not_load_images)
                {
                    const std::string what = "the grid of channels " + grid_file;
                    grid = productImage(directory, grid_file, what, remote, no_grid);
                    refuseWhenPassed(budget, path, what, std::to_string(images_held) + " images before it");
                    keep(grid);
                }
            }

            nlohmann::json &entries = contents["images"];
            const size_t count = entries.size();
            for (size_t j = 0; j < count; j++)
            {
                nlohmann::json &entry = entries[j];
                ImageHolder holder;
                if (!save_as_matrix)
                    logger->log(slog::LOG_INFO, "Loading " + (entry.is_object() && entry.contains("file") && entry["file"].is_string()
                                                                   ? printable_for_log(entry["file"].get<std::string>())
                                                                   : std::string("?")));
                holder.filename = checkedFileName(entry["file"]);
                holder.channel_name = entry["name"].get<std::string>();
                holder.abs_index = entry["abs_index"].get<int>();
                holder.bit_depth = entry["bit_depth"].get<int>();
                // The count is shifted by the difference of depths: outside 1..32 that is
                // no depth at all.
                if (holder.bit_depth < 1 || holder.bit_depth > 32)
                    throw TESSARY_ERROR("Invalid bit depth " + std::to_string(holder.bit_depth) + " for channel " + holder.channel_name + "!");
                try
                {
                    from_json(entry["transform"], holder.ch_transform);
                }
                catch (const ChannelTransformUnfitted &e)
                {
                    // Only what needs this channel fails: the product's other channels render.
                    holder.unfitted_transform_why = "Product " + path + ", channel " + holder.channel_name + ": " + reasonOf(e);
                    logger->error("%s", printable_for_log(holder.unfitted_transform_why).c_str());
                }
                catch (const corvane_exception_t &e)
                {
                    // A transform read alone cannot say whose it is.
                    throw TESSARY_ERROR("Product " + path + ", channel " + holder.channel_name + ": " + reasonOf(e));
                }
                if (entry.is_object() && entry.contains("wavenumber"))
                    holder.wavenumber = entry["wavenumber"].get<double>();
                if (entry.is_object() && entry.contains("polarization"))
                    holder.polarization = entry["polarization"].get<uint32_t>();
                if (entry.is_object() && entry.contains("bandwidth"))
                    holder.bandwidth = entry["bandwidth"].get<double>();
                if (entry.is_object() && entry.contains("calibration_type"))
                    holder.calibration_type = entry["calibration_type"].get<std::string>();

                if (save_as_matrix)
                {
                    if (side == 0)
                    {
                        side = contents["img_matrix_size"].get<int>();
                        if (side < 1 || side > 65536)
                            throw TESSARY_ERROR("Invalid img_matrix_size " + std::to_string(side) + "!");
                    }
                    const size_t cell_w = grid.width() / side, cell_h = grid.height() / side;
                    const int column = (int)(j % side), row = (int)(j / side);
                    if (cell_w > 0 && cell_h > 0 && row < side)
                        holder.image = grid.crop_to(column * cell_w, row * cell_h, (column + 1) * cell_w, (row + 1) * cell_h);
                    if (holder.image.size() == 0)
                        holder.no_image_why = grid.size() == 0 ? (no_grid.empty() ? NOT_LOADED : no_grid)
                                                               : "the grid of channels holds no cell " + std::to_string(j + 1) + " of " + std::to_string(side) + " x " +
                                                                     std::to_string(side);
                    keep(holder.image);
                }
                else if (remote || !d_no_not_load_images)
                {
                    const std::string what = "channel " + holder.channel_name + " (" + holder.filename + ")";
                    holder.image = productImage(directory, holder.filename, what, remote, holder.no_image_why);
                    refuseWhenPassed(budget, path, what, std::to_string(images_held) + " images before it");
                    keep(holder.image);
                }
                else
                    holder.no_image_why = NOT_LOADED;
                images.push_back(std::move(holder));
            }

            if (images.empty())
                logger->trace("ImageProduct with no images. Shouldn't happen!");
        }

        ImageProduct::ImageHolder &ImageProduct::get_channel_image(int abs_index)
        {
            for (auto &holder : images)
                if (holder.abs_index == abs_index)
                    return holder;
            throw TESSARY_ERROR("Product Channel Index " + std::to_string(abs_index) + " is not present!");
        }

        ImageProduct::ImageHolder &ImageProduct::get_channel_image(std::string name)
        {
            for (auto &holder : images)
                if (holder.channel_name == name)
                    return holder;
            throw TESSARY_ERROR("Product Channel Name " + name + " is not present!");
        }

        int ImageProduct::get_channel_image_idx(std::string name)
        {
            for (size_t i = 0; i < images.size(); i++)
                if (images[i].channel_name == name)
                    return (int)i;
            throw TESSARY_ERROR("Product Channel Name " + name + " is not present!");
        }

        uint32_t ImageProduct::get_raw_channel_val(int position, int x, int y)
        {
            ImageHolder &holder = images[position];
            uint32_t sample = (uint32_t)holder.image.get((size_t)y * holder.image.width() + x);
            return rescale_raw_count(sample, holder.image.depth(), holder.bit_depth);
        }

        void ImageProduct::set_channel_wavenumber(int abs_index, double wavenumber) { get_channel_image(abs_index).wavenumber = wavenumber; }
        double ImageProduct::get_channel_wavenumber(int abs_index) { return get_channel_image(abs_index).wavenumber; }
        void ImageProduct::set_channel_frequency(int abs_index, double frequency) { get_channel_image(abs_index).wavenumber = freq_to_wavenumber(frequency); }
        double ImageProduct::get_channel_frequency(int abs_index) { return wavenumber_to_freq(get_channel_image(abs_index).wavenumber); }
        void ImageProduct::set_channel_unit(int abs_index, std::string unit) { get_channel_image(abs_index).calibration_type = unit; }
        uint32_t ImageProduct::get_channel_polarization(int abs_index) { return get_channel_image(abs_index).polarization; }
        double ImageProduct::get_channel_bandwidth(int abs_index) { return get_channel_image(abs_index).bandwidth; }

        bool ImageProduct::has_proj_cfg() { return contents.is_object() && contents.contains("projection_cfg"); }

        void ImageProduct::set_proj_cfg(nlohmann::json cfg)
        {
            if (cfg.is_object() && cfg.contains("tle") && cfg["tle"].is_null())
                cfg.erase("tle");
            contents["projection_cfg"] = cfg;
            if (cfg.is_object() && cfg.contains("tle") && cfg["tle"].is_object() && cfg["tle"].contains("name") && !has_product_source())
                contents["product_source"] = cfg["tle"]["name"].get<std::string>();
            if (cfg.is_object() && cfg.contains("timestamps") && !has_product_timestamp())
                contents["product_timestamp"] = get_median(cfg["timestamps"].get<std::vector<double>>());
        }

        void ImageProduct::set_proj_cfg_tle_timestamps(nlohmann::json cfg, nlohmann::json tle, nlohmann::json timestamps)
        {
            cfg["tle"] = tle;
            cfg["timestamps"] = timestamps;
            set_proj_cfg(cfg);
        }

        nlohmann::json ImageProduct::get_proj_cfg(int abs_index)
        {
            if (!has_proj_cfg())
                return nullptr;
            nlohmann::json cfg = contents["projection_cfg"];
            if (abs_index != -1)
            {
                ImageHolder &holder = get_channel_image(abs_index);
                cfg["transform"] = holder.ch_transform;
                cfg["width"] = holder.image.width();
                cfg["height"] = holder.image.height();
            }
            if (has_product_timestamp())
                cfg["proj_timestamp"] = contents["product_timestamp"].get<double>();
            return cfg;
        }

        bool ImageProduct::has_calibration() { return contents.is_object() && contents.contains("calibration"); }

        void ImageProduct::set_calibration(std::string calibrator, nlohmann::json cfg)
        {
            contents["calibration"] = cfg;
            contents["calibration"]["calibrator"] = calibrator;
        }

        nlohmann::json ImageProduct::get_calibration_raw() { return has_calibration() ? contents["calibration"] : nlohmann::json(nullptr); }

        ImageProduct::ImageHolder &ImageProduct::get_channel_image_by_unitstr(std::string spec)
        {
            std::vector<std::string> fields = splitString(spec, ',');
            if (fields.empty())
                fields.push_back(spec);

            double value = 0, target = 0;
            if (parseUnitFromString(fields[0], value, UNIT_METER))
                target = freq_to_wavenumber(299792458.0 / value);
            else if (parseUnitFromString(fields[0], value, UNIT_HERTZ))
                target = freq_to_wavenumber(value);
            else
                throw TESSARY_ERROR("Couldn't parse frequency unit and value from " + spec);

            const uint32_t ANY = 99;
            uint32_t polarization = ANY;
            if (fields.size() > 1)
            {
                static const std::map<std::string, uint32_t> codes = {{"N", 0}, {"H", 1}, {"V", 2}, {"R", 3}, {"L", 4}, {"*", ANY}};
                auto code = codes.find(fields[1]);
                if (code == codes.end())
                    throw TESSARY_ERROR("Invalid polarization " + fields[1] + " in token \"" + spec + "\"");
                polarization = code->second;
            }

            double bandwidth = -1;
            if (fields.size() > 2)
            {
                if (parseUnitFromString(fields[2], value, UNIT_METER))
                    bandwidth = 299792458.0 / value;
                else if (parseUnitFromString(fields[2], value, UNIT_HERTZ))
                    bandwidth = value;
                else if (fields[2] == "-1")
                    bandwidth = -1;
                else
                    throw TESSARY_ERROR("Couldn't parse bandwidth unit and value from " + spec);
            }

            double tolerance = fields.size() > 3 ? std::stod(fields[3]) : 5;
            double bw_low = 0.8, bw_high = 1.2;
            if (fields.size() > 4)
            {
                double u = std::stod(fields[4]);
                bw_low = (100 - u) / 100, bw_high = (u + 100) / 100;
            }

            const double low = ((100 - tolerance) / 100) * target, high = ((tolerance + 100) / 100) * target;
            ImageHolder *kept = nullptr;
            double best_distance = 1e40, best_bw_distance = 1e40;
            for (auto &holder : images)
            {
                if (holder.wavenumber == -1 || holder.wavenumber < low || holder.wavenumber > high)
                    continue;
                if (polarization != ANY && holder.polarization != polarization)
                    continue;
                const double distance = std::fabs(holder.wavenumber - target);
                if (bandwidth == -1)
                {
                    if (distance < best_distance)
                        kept = &holder, best_distance = distance;
                }
                else
                {
                    if (holder.bandwidth < bw_low * bandwidth || holder.bandwidth > bw_high * bandwidth)
                        continue;
                    const double bw_distance = std::fabs(holder.bandwidth - bandwidth);
                    if (distance < best_distance && bw_distance < best_bw_distance)
                        kept = &holder, best_distance = distance, best_bw_distance = bw_distance;
                }
            }
            if (kept == nullptr)
                throw TESSARY_ERROR("Product Channel Close to Wavelength " + svformat("%f", target) + " is not present!");
            return *kept;
        }
    } // namespace products
} // namespace corvane
