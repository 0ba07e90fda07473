// Image products opened by URL: channels in every image format arrive as they load from the
// product's folder, served by a real web server on loopback, and a channel that cannot be
// decoded stops the load naming the channel and the URL.

#include "image/io/image_io.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products_fixture.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

using namespace corvane::products;
using test_support::error_of;
using test_support::TempDir;
using products_test::RegisteredTypes;

namespace
{
    struct ChannelFormat
    {
        const char *file;
        const char *format; // as image_format() names it
    };
    // One channel in each format the file reader reads.
    const ChannelFormat channel_formats[] = {
        {"ch_png.png", "PNG"}, {"ch_jpg.jpg", "JPEG"}, {"ch_j2k.j2k", "JPEG 2000"}, {"ch_tif.tif", "TIFF"}, {"ch_qoi.qoi", "QOI"}, {"ch_pbm.pbm", "PGM/PPM"},
    };

    // A product of one 8-bit channel per format, saved into `folder`; or, given a
    // `grid_file`, of those channels in one grid file of that name.
    void saveProduct(const std::string &folder, const std::string &grid_file = "")
    {
        std::filesystem::create_directories(folder);
        ImageProduct p;
        p.instrument_name = "formats";
        p.save_as_matrix = !grid_file.empty();
        int index = 0;
        for (const ChannelFormat &f : channel_formats)
        {
            ImageProduct::ImageHolder holder;
            holder.abs_index = index;
            holder.channel_name = std::to_string(index + 1);
            holder.filename = index == 0 && !grid_file.empty() ? grid_file : f.file;
            holder.bit_depth = 8;
            holder.image.init(8, 24, 16, 1);
            for (size_t i = 0; i < holder.image.size(); i++)
                holder.image.set(i, (int)((i * 37 + index * 51) % 256));
            p.images.push_back(std::move(holder));
            index++;
        }
        p.save(folder);
    }

    ImageProduct &imageProduct(const std::shared_ptr<Product> &product)
    {
        auto *image = dynamic_cast<ImageProduct *>(product.get());
        if (image == nullptr)
            throw std::runtime_error("not an image product");
        return *image;
    }

    std::string differenceOf(const corvane::image::Image &a, const corvane::image::Image &b)
    {
        if (a.width() != b.width() || a.height() != b.height() || a.channels() != b.channels() || a.depth() != b.depth())
            return "shape " + std::to_string(a.width()) + "x" + std::to_string(a.height()) + " vs " + std::to_string(b.width()) + "x" +
                   std::to_string(b.height());
        for (size_t i = 0; i < a.size(); i++)
            if (a.get(i) != b.get(i))
                return "sample " + std::to_string(i);
        return "";
    }

    void truncate(const std::string &path, double fraction)
    {
        std::string bytes = test_support::readFile(path);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes.substr(0, (size_t)(bytes.size() * fraction));
    }
} // namespace

TEST(ProductOverHttp, AChannelOfEveryFormatLoadsFromItsFolderAndOverHttp)
{
    products_test::ScopedSettings settings;
    RegisteredTypes types;
    TempDir dir;
    saveProduct(dir.file("channels"));
    for (const ChannelFormat &f : channel_formats)
        saveProduct(dir.file(std::string("grid_") + f.file), f.file);
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    auto local = loadProduct(dir.file("channels"));
    auto remote = loadProduct(server.url("/channels"));
    ImageProduct &from_folder = imageProduct(local), &over_http = imageProduct(remote);
    ASSERT_EQ(from_folder.images.size(), std::size(channel_formats));
    ASSERT_EQ(over_http.images.size(), std::size(channel_formats));
    for (size_t c = 0; c < std::size(channel_formats); c++)
    {
        SCOPED_TRACE(channel_formats[c].format);
        EXPECT_EQ(corvane::image::image_format(dir.file("channels/") + channel_formats[c].file), channel_formats[c].format);
        EXPECT_EQ(from_folder.images[c].image.width(), 24u);
        EXPECT_EQ(differenceOf(over_http.images[c].image, from_folder.images[c].image), "");
    }

    // A product saved as one grid of its channels, the grid in each format.
    for (const ChannelFormat &f : channel_formats)
    {
        const std::string folder = std::string("grid_") + f.file;
        SCOPED_TRACE(folder);
        EXPECT_EQ(corvane::image::image_format(dir.file(folder + "/" + f.file)), f.format);
        auto grid_local = loadProduct(dir.file(folder));
        auto grid_remote = loadProduct(server.url("/" + folder));
        ImageProduct &cells = imageProduct(grid_local), &cells_over_http = imageProduct(grid_remote);
        ASSERT_EQ(cells.images.size(), std::size(channel_formats));
        ASSERT_EQ(cells_over_http.images.size(), std::size(channel_formats));
        for (size_t c = 0; c < std::size(channel_formats); c++)
        {
            EXPECT_EQ(cells.images[c].image.width(), 24u) << c;
            EXPECT_EQ(differenceOf(cells_over_http.images[c].image, cells.images[c].image), "") << c;
        }
    }
}

TEST(ProductOverHttp, AChannelThatCannotBeDecodedIsAnErrorNamingTheChannelAndTheUrl)
{
    products_test::ScopedSettings settings;
    RegisteredTypes types;
    TempDir dir;
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    struct Case
    {
        const char *what;
        const char *grid;                                 // the grid's file name, "" for channels of their own
        const char *file;                                 // the file damaged
        std::function<void(const std::string &)> damage; // of the file
        const char *expected;                             // "<url>" stands for the file's URL
    } cases[] = {
        {"a channel the server does not have", "", "ch_tif.tif", [](const std::string &p) { std::filesystem::remove(p); },
         "Could not download from : <url>"},
        {"an empty channel file", "", "ch_qoi.qoi", [](const std::string &p) { std::ofstream(p, std::ios::trunc).close(); },
         "Could not decode channel 5 (ch_qoi.qoi) downloaded from : <url>: the server sent no bytes"},
        {"an error page in a channel's place", "", "ch_png.png",
         [](const std::string &p) { std::ofstream(p, std::ios::trunc) << "<html><body>Service Unavailable</body></html>"; },
         "Could not decode channel 1 (ch_png.png) downloaded from : <url>: its first bytes name no image format read here (JPEG, JPEG 2000, "
         "PNG, PGM/PPM, TIFF, QOI); the reply begins: <html><body>Service Unavailable</body></h"},
        {"a damaged PNG", "", "ch_png.png", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 1 (ch_png.png) downloaded from : <url>: PNG: "},
        {"a damaged JPEG", "", "ch_jpg.jpg", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 2 (ch_jpg.jpg) downloaded from : <url>: JPEG: "},
        {"a damaged JPEG 2000 codestream", "", "ch_j2k.j2k", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 3 (ch_j2k.j2k) downloaded from : <url>: JPEG 2000: "},
        {"a damaged TIFF", "", "ch_tif.tif", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 4 (ch_tif.tif) downloaded from : <url>: TIFF: "},
        {"a damaged QOI", "", "ch_qoi.qoi", [](const std::string &p) { truncate(p, 0.01); },
         "Could not decode channel 5 (ch_qoi.qoi) downloaded from : <url>: QOI: "},
        {"a damaged PGM", "", "ch_pbm.pbm", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 6 (ch_pbm.pbm) downloaded from : <url>: PGM/PPM: file shorter than its header announces"},
        {"a damaged grid", "grid.tif", "grid.tif", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode the grid of channels grid.tif downloaded from : <url>: TIFF: "},
        {"a grid the server does not have", "grid.j2k", "grid.j2k", [](const std::string &p) { std::filesystem::remove(p); },
         "Could not download from : <url>"},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string folder = "p" + std::to_string(n++);
        saveProduct(dir.file(folder), c.grid);
        c.damage(dir.file(folder + "/" + c.file));
        const std::string url = server.url("/" + folder + "/" + c.file);
        std::string expected = c.expected;
        expected.replace(expected.find("<url>"), 5, url);

        std::string error = error_of([&] { loadProduct(server.url("/" + folder)); });
        EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
    }
}
