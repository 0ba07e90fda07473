// What a product's images take while it loads, from its folder and from a web server on
// loopback alike: a channel whose decoder would hold gigabytes beside a picture of a few
// bytes is refused before it is held, and the other channels load; the channels together
// are held to one bound, past which the product is refused, named, before the image that
// would pass it is decoded. Each load runs in a child process whose peak memory is measured
// and whose address space is limited, where a load that would take gigabytes fails at once.

#include "image/io/image_io.h"
#include "products/image/product_expression.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products_fixture.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/large_image_files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <unistd.h>

using namespace corvane::products;
using test_support::error_of;
using test_support::TempDir;

namespace
{
    constexpr size_t MiB = size_t(1) << 20;

    struct ScopedDecodeLimit
    {
        size_t saved = corvane::image::max_decoded_bytes();
        explicit ScopedDecodeLimit(size_t bytes) { corvane::image::set_max_decoded_bytes(bytes); }
        ~ScopedDecodeLimit() { corvane::image::set_max_decoded_bytes(saved); }
    };

    template <size_t N>
    void keep(char (&into)[N], const std::string &text)
    {
        std::snprintf(into, N, "%s", text.c_str());
    }

    // A product of `files.size()` 8-bit channels, channel i in files[i] (names may repeat), saved
    // in `folder`; the files themselves are the caller's. With `grid_side`, the channels are
    // cells of a grid of that many a side, in files[0].
    void writeProduct(const std::string &folder, const std::vector<std::string> &files, int grid_side = 0)
    {
        std::filesystem::create_directories(folder);
        ImageProduct p;
        p.instrument_name = "memory";
        for (size_t i = 0; i < files.size(); i++)
        {
            ImageProduct::ImageHolder holder;
            holder.abs_index = (int)i;
            holder.channel_name = std::to_string(i + 1);
            holder.filename = files[i];
            holder.bit_depth = 8;
            p.images.push_back(std::move(holder));
        }
        p.save(folder); // no channel holds samples: only product.cbor is written
        if (grid_side > 0)
        {
            std::vector<uint8_t> bytes = test_support::readFileBytes(folder + "/product.cbor");
            nlohmann::json contents = nlohmann::json::from_cbor(bytes);
            contents["save_as_matrix"] = true;
            contents["img_matrix_size"] = grid_side;
            bytes = nlohmann::json::to_cbor(contents);
            test_support::writeFile(folder + "/product.cbor", std::string(bytes.begin(), bytes.end()));
        }
    }

    corvane::image::Image greyPixels(size_t w, size_t h)
    {
        corvane::image::Image img(8, w, h, 1);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(i * 37 % 256));
        return img;
    }

    ImageProduct &imageProduct(const std::shared_ptr<Product> &product)
    {
        auto *image = dynamic_cast<ImageProduct *>(product.get());
        if (image == nullptr)
            throw std::runtime_error("not an image product");
        return *image;
    }

    // What a load in the child gave.
    struct Load
    {
        char error[600] = {0}; // why the product could not be loaded
        char log[1200] = {0};
        size_t channels = 0;
        size_t widths[8] = {0};
        bool first_as_saved = false;
    };

    // Loads `where` in a child process, its address space limited to 1.5 GiB more than it
    // holds, far more than any of these loads takes once mended.
    test_support::ChildPeak<Load> loadInAChild(const std::string &where, const corvane::image::Image &first = {})
    {
        return test_support::peakOfChild<Load>([&](Load &load) {
            test_support::limitAddressSpace(size_t(3) << 29);
            test_support::LogCapture log;
            std::shared_ptr<Product> product;
            keep(load.error, test_support::without_position(error_of([&] { product = loadProduct(where); })));
            keep(load.log, log.all());
            if (product == nullptr)
                return;
            ImageProduct &image = imageProduct(product);
            load.channels = image.images.size();
            for (size_t i = 0; i < image.images.size() && i < 8; i++)
                load.widths[i] = image.images[i].image.width();
            if (!image.images.empty() && first.size() > 0)
            {
                const corvane::image::Image &got = image.images[0].image;
                load.first_as_saved = got.width() == first.width() && got.height() == first.height();
                for (size_t i = 0; load.first_as_saved && i < got.size(); i++)
                    load.first_as_saved = got.get(i) == first.get(i);
            }
        });
    }
} // namespace

class ProductImageMemory : public ::testing::Test
{
protected:
    products_test::ScopedSettings settings;
    products_test::RegisteredTypes types;
    TempDir dir;
};

// A product of two channels: a real one, and a file that names a picture whose decoder would
// hold gigabytes beside it. That channel is refused, named, before it is held; the product
// loads with its other channel, as with any channel that cannot be decoded.
TEST_F(ProductImageMemory, AChannelWhoseDecoderWouldPassTheLimitIsRefusedFromItsFolderAndOverHttp)
{
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    const corvane::image::Image real = greyPixels(24, 16);
    struct Case
    {
        const char *file;
        std::string bytes;
        const char *reason; // a part of the decoder's reason, "" when the channel loads
        size_t width;       // of the channel once loaded
    } cases[] = {
        // 2 GiB of coefficients for 1 GiB of samples, from 2 MB.
        {"progressive.jpg", test_support::jpegOfGrey(32768, 32768, true), "past the 1073741824 bytes a decoder may hold beside the samples", 0},
        // 2.4 GB as OpenJPEG's records of 65280 tiles of 16 components, from 150 bytes.
        {"codestream.j2k", test_support::j2kOfZeros(16, 255, 256, 1, 1), "past the 1073741824 bytes a decoder may hold beside the samples", 0},
        // 768 MiB of samples and as much again in its one tile.
        {"one_tile.tif", "", "and decoding them 805306368 bytes more", 0},
        // A tile of 32768 x 32768 over an image of 16 x 16 is decoded to the image's last row.
        {"huge_tile.tif", "", "", 16},
    };
    ASSERT_TRUE(test_support::writeTiledTiffOfZeros(dir.file("one_tile.tif"), 16384, 16384, 3, 16384, 16384));
    ASSERT_TRUE(test_support::writeTiledTiffOfZeros(dir.file("huge_tile.tif"), 16, 16, 1, 32768, 32768, 16));
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string folder = std::string("p_") + c.file;
        writeProduct(dir.file(folder), {"real.png", c.file});
        ASSERT_TRUE(corvane::image::save_img(const_cast<corvane::image::Image &>(real), dir.file(folder + "/real.png")));
        if (c.bytes.empty())
            std::filesystem::rename(dir.file(c.file), dir.file(folder + "/" + c.file));
        else
            test_support::writeFile(dir.file(folder + "/" + c.file), c.bytes);

        for (bool remote : {false, true})
        {
            SCOPED_TRACE(remote ? "over HTTP" : "from its folder");
            const std::string where = remote ? server.url("/" + folder) : dir.file(folder);
            const auto peak = loadInAChild(where, real);
            ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
            const std::string log = peak.report.log;
            EXPECT_STREQ(peak.report.error, "");
            EXPECT_EQ(peak.report.channels, 2u);
            EXPECT_TRUE(peak.report.first_as_saved) << "the other channel loads";
            EXPECT_EQ(peak.report.widths[1], c.width);
            if (*c.reason != '\0')
            {
                EXPECT_NE(log.find("image too large: "), std::string::npos) << log;
                EXPECT_NE(log.find(c.reason), std::string::npos) << log;
                EXPECT_NE(log.find(remote ? server.url("/" + folder + "/" + c.file) : dir.file(folder + "/" + c.file)), std::string::npos) << log;
            }
            EXPECT_LT((size_t)peak.grew_kib << 10, 64 * MiB) << peak.grew_kib << " KiB";
        }
    }
}

// A product file of a few hundred bytes whose channels all name one PNG of zeros at the
// decode limit (16 MiB here, one of 1 GiB as shipped) is refused once its images would pass
// the bound of a product's images together, four images at the decode limit, before the
// fifth is decoded: it does not take eight times the limit. A product saved as a grid loads
// its cells within the bound, the grid and its cells held once each.
TEST_F(ProductImageMemory, AProductsChannelsAreHeldTogetherToOneBoundFromItsFolderAndOverHttp)
{
    ScopedDecodeLimit limit(16 * MiB); // a product's images: 64 MiB together
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    const std::string zeros = test_support::pngOfZeros(4096, 4096); // 16 MiB of samples

    writeProduct(dir.file("eight"), std::vector<std::string>(8, "zeros.png"));
    test_support::writeFile(dir.file("eight/zeros.png"), zeros);
    writeProduct(dir.file("four"), std::vector<std::string>(4, "zeros.png"));
    test_support::writeFile(dir.file("four/zeros.png"), zeros);
    writeProduct(dir.file("grid"), std::vector<std::string>(4, "grid.png"), 2);
    test_support::writeFile(dir.file("grid/grid.png"), zeros);
    ASSERT_LT(test_support::fileSize(dir.file("eight/product.cbor")), 1024u);

    struct Case
    {
        const char *folder;
        size_t channels;     // loaded, 0 when the product is refused
        size_t width;        // of each channel
        size_t most;         // the most the load may add to the process
    } cases[] = {
        {"eight", 0, 0, 96 * MiB},    // refused at the fifth: 64 MiB held, not 128
        {"four", 4, 4096, 96 * MiB},  // at the bound: loads
        {"grid", 4, 2048, 48 * MiB},  // the grid (16 MiB) and its four cells (4 MiB each)
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.folder);
        for (bool remote : {false, true})
        {
            SCOPED_TRACE(remote ? "over HTTP" : "from its folder");
            const std::string where = remote ? server.url(std::string("/") + c.folder) : dir.file(c.folder);
            const auto peak = loadInAChild(where);
            ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
            EXPECT_EQ(peak.report.channels, c.channels);
            for (size_t i = 0; i < c.channels; i++)
                EXPECT_EQ(peak.report.widths[i], c.width) << i;
            if (c.channels == 0)
                EXPECT_EQ(std::string(peak.report.error),
                          "Product " + where + "/product.cbor is refused: channel 5 (zeros.png) would need 16777216 bytes beside the 67108864 of "
                                               "samples its 4 images before it hold, past the 67108864 bytes a product's images may hold together");
            else
                EXPECT_STREQ(peak.report.error, "");
            EXPECT_LT((size_t)peak.grew_kib << 10, c.most) << peak.grew_kib << " KiB";
        }
    }
}

// A product whose contents name a folder its channels are loaded from as a composite needs
// them ("lazyload_path") holds those images together to the same bound: a composite of eight
// channels naming one PNG of zeros at the decode limit is refused, the product named, before
// the fifth is decoded, instead of holding eight images (in a child, whose peak memory is
// measured). One of four channels, at the bound, comes out whole.
TEST_F(ProductImageMemory, ChannelsLoadedForACompositeAreHeldTogetherToTheSameBound)
{
    ScopedDecodeLimit limit(16 * MiB); // a product's images: 64 MiB together
    writeProduct(dir.file("lazy"), {"1.png", "2.png", "3.png", "4.png", "5.png", "6.png", "7.png", "8.png"});
    const std::string zeros = test_support::pngOfZeros(4096, 4096); // 16 MiB of samples
    std::filesystem::create_directories(dir.file("images"));
    for (int i = 1; i <= 8; i++)
        test_support::writeFile(dir.file("images/" + std::to_string(i) + ".png"), zeros);
    auto composite = [&](const char *expression, corvane::image::Image &out) {
        ImageProduct product;
        product.d_no_not_load_images = true;
        product.load(dir.file("lazy/product.cbor"));
        product.contents["lazyload_path"] = dir.file("images");
        return test_support::without_position(
            error_of([&] { out = corvane::products::generate_expression_product_composite(&product, expression, nullptr); }));
    };

    struct Refused
    {
        char error[600] = {0};
    };
    const auto peak = test_support::peakOfChild<Refused>([&](Refused &refused) {
        // Were the images not refused, the composite's threads could wait for ever in a child
        // forked from a process whose threads are gone: the child then ends here instead.
        ::alarm(20);
        test_support::limitAddressSpace(size_t(3) << 29);
        test_support::LogCapture log;
        corvane::image::Image out;
        keep(refused.error, composite("(ch1+ch2+ch3+ch4+ch5+ch6+ch7+ch8)/8", out));
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(std::string(peak.report.error), "Product " + dir.file("images") +
                                                  " is refused: channel 5 (5.png) would need 16777216 bytes beside the 67108864 of samples its 4 "
                                                  "other images hold, past the 67108864 bytes a product's images may hold together");
    EXPECT_LT((size_t)peak.grew_kib << 10, 96 * MiB) << peak.grew_kib << " KiB";

    corvane::image::Image out;
    EXPECT_EQ(composite("(ch1+ch2+ch3+ch4)/4", out), "");
    ASSERT_EQ(out.width(), 4096u);
    ASSERT_EQ(out.height(), 4096u);
    for (size_t i = 0; i < out.size(); i += 4099)
        ASSERT_EQ(out.get(i), 0) << i;
}
