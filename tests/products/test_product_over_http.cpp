// Image products opened by URL: channels in every image format, under any name, arrive as
// they load from the product's folder, served by a real web server on loopback; a channel
// that cannot be decoded is named and left empty, from the folder and over HTTP alike; a
// body that is no picture, or a file longer than any image, is not read to its end, and one
// announced longer than any image not at all; a folder of channels the product names is
// followed only within the product's own location.

#include "core/net/http.h"
#include "image/io/image_io.h"
#include "products/dataset.h"
#include "products/image/product_expression.h"
#include "products/image_product.h"
#include "products/product.h"
#include "products_fixture.h"
#include "support/address_limit.h"
#include "support/child_peak.h"
#include "support/error_text.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/loopback_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

#include <unistd.h>

using namespace corvane::products;
using test_support::error_of;
using test_support::LogCapture;
using test_support::TempDir;
using products_test::RegisteredTypes;

namespace
{
    struct ChannelFormat
    {
        const char *file;
        const char *format; // as image_format() names it
    };
    using ChannelFormats = std::vector<ChannelFormat>;
    // One channel in each format the file reader reads.
    const ChannelFormats channel_formats = {
        {"ch_png.png", "PNG"}, {"ch_jpg.jpg", "JPEG"}, {"ch_j2k.j2k", "JPEG 2000"}, {"ch_tif.tif", "TIFF"}, {"ch_qoi.qoi", "QOI"}, {"ch_pbm.pbm", "PGM/PPM"},
    };
    // The same, under names that hold what ends, changes or breaks a URL's path.
    const ChannelFormats url_special_names = {
        {"ch 1.png", "PNG"}, {"ch#2.jpg", "JPEG"}, {"ch%41.j2k", "JPEG 2000"}, {"ch?4.tif", "TIFF"}, {"ch+5.qoi", "QOI"}, {"ch;6.pbm", "PGM/PPM"},
    };

    // Channel `index`'s pixels.
    corvane::image::Image channelPixels(int index)
    {
        corvane::image::Image img(8, 24, 16, 1);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)((i * 37 + index * 51) % 256));
        return img;
    }

    // A product of one 8-bit channel per format, saved into `folder`; or, given a
    // `grid_file`, of those channels in one grid file of that name.
    void saveProduct(const std::string &folder, const std::string &grid_file = "", const ChannelFormats &formats = channel_formats)
    {
        std::filesystem::create_directories(folder);
        ImageProduct p;
        p.instrument_name = "formats";
        p.save_as_matrix = !grid_file.empty();
        int index = 0;
        for (const ChannelFormat &f : formats)
        {
            ImageProduct::ImageHolder holder;
            holder.abs_index = index;
            holder.channel_name = std::to_string(index + 1);
            holder.filename = index == 0 && !grid_file.empty() ? grid_file : f.file;
            holder.bit_depth = 8;
            holder.image = channelPixels(index);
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

// Each test works on products of its own folder, with the product types registered and the
// user's settings kept aside.
class ProductsInAFolder : public ::testing::Test
{
protected:
    products_test::ScopedSettings settings;
    RegisteredTypes types;
    TempDir dir;
};
class ProductOverHttp : public ProductsInAFolder
{
};
class ProductFolder : public ProductsInAFolder
{
};

TEST_F(ProductOverHttp, AChannelOfEveryFormatLoadsFromItsFolderAndOverHttp)
{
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

TEST_F(ProductOverHttp, ChannelNamesThatMeanSomethingInAUrlLoadTheirOwnFiles)
{
    saveProduct(dir.file("named"), "", url_special_names);
    saveProduct(dir.file("named grid #?%"), "grid ?#%;+ 1.png");
    // What a name cut at "#" or "?", or with "%41" read as "A", would fetch instead: other
    // pictures, so a wrong fetch shows.
    corvane::image::Image decoy(8, 8, 8, 1);
    ASSERT_TRUE(corvane::image::save_png(decoy, dir.file("named/ch.png")));
    std::filesystem::rename(dir.file("named/ch.png"), dir.file("named/ch"));
    ASSERT_TRUE(corvane::image::save_j2k(decoy, dir.file("named/chA.j2k")));
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    LogCapture log;
    auto local = loadProduct(dir.file("named"));
    std::shared_ptr<Product> remote;
    EXPECT_EQ(error_of([&] { remote = loadProduct(server.url("/named")); }), "");
    ASSERT_NE(remote, nullptr);
    ImageProduct &from_folder = imageProduct(local), &over_http = imageProduct(remote);
    ASSERT_EQ(from_folder.images.size(), url_special_names.size());
    ASSERT_EQ(over_http.images.size(), url_special_names.size());
    for (size_t c = 0; c < url_special_names.size(); c++)
    {
        SCOPED_TRACE(url_special_names[c].file);
        EXPECT_EQ(over_http.images[c].filename, url_special_names[c].file);
        EXPECT_EQ(corvane::image::image_format(dir.file("named/") + url_special_names[c].file), url_special_names[c].format);
        EXPECT_EQ(differenceOf(over_http.images[c].image, from_folder.images[c].image), "");
        // Lossless formats hold the very pixels; JPEG's are near them.
        if (std::string(url_special_names[c].format) != "JPEG")
            EXPECT_EQ(differenceOf(from_folder.images[c].image, channelPixels((int)c)), "");
        else
            EXPECT_EQ(from_folder.images[c].image.width(), 24u);
    }
    EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();

    // A grid of channels under such a name, in a folder of such a name.
    auto grid_local = loadProduct(dir.file("named grid #?%"));
    auto grid_remote = loadProduct(server.url("/named%20grid%20%23%3F%25"));
    ImageProduct &cells = imageProduct(grid_local), &cells_over_http = imageProduct(grid_remote);
    ASSERT_EQ(cells_over_http.images.size(), channel_formats.size());
    for (size_t c = 0; c < channel_formats.size(); c++)
    {
        EXPECT_EQ(differenceOf(cells.images[c].image, channelPixels((int)c)), "") << c;
        EXPECT_EQ(differenceOf(cells_over_http.images[c].image, cells.images[c].image), "") << c;
    }

    // A dataset served with its products: their folders are named by the dataset, and are
    // asked for by those names, also one that holds ".cbor" without being the product file.
    std::filesystem::rename(dir.file("named"), dir.file("pass #1"));
    std::filesystem::copy(dir.file("pass #1"), dir.file("pass.cbor files"), std::filesystem::copy_options::recursive);
    std::ofstream(dir.file("dataset.json")) << R"({"satellite": "S", "timestamp": 0, "products": ["pass #1", "pass.cbor files"]})";
    DataSet dataset;
    dataset.load(server.url("/dataset.json"));
    ASSERT_EQ(dataset.products_list.size(), 2u);
    for (const std::string &entry : dataset.products_list)
    {
        SCOPED_TRACE(entry);
        std::shared_ptr<Product> from_dataset;
        EXPECT_EQ(error_of([&] { from_dataset = loadProduct(resolveDatasetProduct(server.url("/dataset.json"), entry)); }), "");
        ASSERT_NE(from_dataset, nullptr);
        ASSERT_EQ(imageProduct(from_dataset).images.size(), url_special_names.size());
        EXPECT_EQ(differenceOf(imageProduct(from_dataset).images[3].image, from_folder.images[3].image), "");
    }
}

TEST(ProductPaths, NamesInsideAUrlArePercentEncodedAndFilePathsKeepThem)
{
    struct Case
    {
        const char *directory, *relative, *expected;
    } cases[] = {
        // Unreserved characters stay; everything else in a name is encoded, "%" itself too.
        {"http://h:8/p", "AZaz09-._~.png", "http://h:8/p/AZaz09-._~.png"},
        {"http://h:8/p", "ch 1.png", "http://h:8/p/ch%201.png"},
        {"http://h:8/p", "ch#2.jpg", "http://h:8/p/ch%232.jpg"},
        {"http://h:8/p", "ch%41.j2k", "http://h:8/p/ch%2541.j2k"},
        {"http://h:8/p", "ch?4.tif", "http://h:8/p/ch%3F4.tif"},
        {"http://h:8/p", "ch+5.qoi", "http://h:8/p/ch%2B5.qoi"},
        {"http://h:8/p", "ch;6.pbm", "http://h:8/p/ch%3B6.pbm"},
        {"https://h/p", "a&b=c:d@e!$'()*,[]\\.png", "https://h/p/a%26b%3Dc%3Ad%40e%21%24%27%28%29%2A%2C%5B%5D%5C.png"},
        {"https://h/p", "\t\x7f\xc3\xa9.png", "https://h/p/%09%7F%C3%A9.png"},
        // A dataset's product: "/" parts its folders, each encoded.
        {"http://h/d", "pass #1/AVHRR 3", "http://h/d/pass%20%231/AVHRR%203"},
        // A folder keeps its names as they are.
        {"/d", "ch #?%+;.png", "/d/ch #?%+;.png"},
        {".", "a b/c#d", "./a b/c#d"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pathInside(c.directory, c.relative), c.expected) << c.relative;
    EXPECT_EQ(resolveDatasetProduct("http://h/d/dataset.json", "pass #1"), "http://h/d/pass%20%231");
    EXPECT_EQ(resolveDatasetProduct("/d/dataset.json", "pass #1"), "/d/pass #1");

    // A URL names the product file when its path ends in ".cbor" (or its query names one);
    // a folder whose name only holds ".cbor" is a folder, as it is on disk.
    struct Completion
    {
        const char *url, *product_file;
    } completions[] = {
        {"http://h/p", "http://h/p/product.cbor"},
        {"http://h/p/product.cbor", "http://h/p/product.cbor"},
        {"https://h/p/other.cbor", "https://h/p/other.cbor"},
        {"http://h/p/product.cbor?token=1", "http://h/p/product.cbor?token=1"},
        {"http://h/get?file=p/product.cbor", "http://h/get?file=p/product.cbor"},
        {"http://h/pass.cbor%20files", "http://h/pass.cbor%20files/product.cbor"},
        {"http://h/a.cbor/p", "http://h/a.cbor/p/product.cbor"},
        {"http://h/p.cborx", "http://h/p.cborx/product.cbor"},
    };
    for (const Completion &c : completions)
        EXPECT_EQ(completeProductPath(c.url), c.product_file) << c.url;
}

TEST_F(ProductOverHttp, AChannelThatCannotBeDecodedIsNamedAndLeftEmptyFromItsFolderAndOverHttpAlike)
{
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    struct Case
    {
        const char *what;
        const char *grid;                                 // the grid's file name, "" for channels of their own
        const char *file;                                 // the file damaged
        std::function<void(const std::string &)> damage; // of the file
        const char *over_http;                            // the error; "<url>" stands for the file's URL
        const char *from_folder;                          // a part of the error line from the folder, "" for none
    } cases[] = {
        {"an empty channel file", "", "ch_qoi.qoi", [](const std::string &p) { std::ofstream(p, std::ios::trunc).close(); },
         "Could not decode channel 5 (ch_qoi.qoi) downloaded from : <url>: the server sent no bytes", ": the file is empty"},
        {"an error page in a channel's place", "", "ch_png.png",
         [](const std::string &p) { std::ofstream(p, std::ios::trunc) << "<html><body>Service Unavailable</body></html>"; },
         "Could not decode channel 1 (ch_png.png) downloaded from : <url>: its first bytes name no image format read here (JPEG, JPEG 2000, "
         "PNG, PGM/PPM, TIFF, QOI); the reply begins: <html><body>Service Unavailable</body></h",
         ": its first bytes name no image format read here (JPEG, JPEG 2000, PNG, PGM/PPM, TIFF, QOI); the file begins: <html><body>"},
        {"a damaged PNG", "", "ch_png.png", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 1 (ch_png.png) downloaded from : <url>: PNG: ", "PNG: "},
        {"a damaged JPEG", "", "ch_jpg.jpg", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 2 (ch_jpg.jpg) downloaded from : <url>: JPEG: ", "JPEG: "},
        {"a damaged JPEG 2000 codestream", "", "ch_j2k.j2k", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 3 (ch_j2k.j2k) downloaded from : <url>: JPEG 2000: ", "J2K: "},
        {"a damaged TIFF", "", "ch_tif.tif", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 4 (ch_tif.tif) downloaded from : <url>: TIFF: ", "TIFF: "},
        {"a damaged QOI", "", "ch_qoi.qoi", [](const std::string &p) { truncate(p, 0.01); },
         "Could not decode channel 5 (ch_qoi.qoi) downloaded from : <url>: QOI: ", "QOI: "},
        {"a QOI cut to half", "", "ch_qoi.qoi", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 5 (ch_qoi.qoi) downloaded from : <url>: QOI: no end marker", "QOI: no end marker"},
        {"a damaged PGM", "", "ch_pbm.pbm", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode channel 6 (ch_pbm.pbm) downloaded from : <url>: PGM/PPM: file shorter than its header announces",
         "PBM: file shorter than its header announces"},
        {"a damaged grid", "grid.tif", "grid.tif", [](const std::string &p) { truncate(p, 0.5); },
         "Could not decode the grid of channels grid.tif downloaded from : <url>: TIFF: ", "TIFF: "},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string folder = "p" + std::to_string(n++);
        saveProduct(dir.file(folder), c.grid);
        c.damage(dir.file(folder + "/" + c.file));
        const std::string url = server.url("/" + folder + "/" + c.file), path = dir.file(folder + "/" + c.file);
        std::string expected = c.over_http;
        expected.replace(expected.find("<url>"), 5, url);

        LogCapture log;
        std::shared_ptr<Product> local, remote;
        EXPECT_EQ(error_of([&] { local = loadProduct(dir.file(folder)); }), "");
        EXPECT_EQ(error_of([&] { remote = loadProduct(server.url("/" + folder)); }), "");
        ASSERT_TRUE(local && remote);
        // Over HTTP the line names the channel and the URL; from the folder, the file.
        EXPECT_EQ(log.count(expected, slog::LOG_ERROR), 1) << log.all();
        bool folder_line = false;
        for (const slog::LogMsg &m : log.messages())
            folder_line |= m.level == slog::LOG_ERROR && m.text.find(path) != std::string::npos && m.text.find(c.from_folder) != std::string::npos;
        EXPECT_TRUE(folder_line) << log.all();

        // The same channels come back either way: the damaged one (every cell of a damaged
        // grid) empty, the others whole.
        ImageProduct &from_folder = imageProduct(local), &over_http = imageProduct(remote);
        ASSERT_EQ(from_folder.images.size(), channel_formats.size());
        ASSERT_EQ(over_http.images.size(), channel_formats.size());
        for (size_t ch = 0; ch < channel_formats.size(); ch++)
        {
            const bool damaged = *c.grid != '\0' || channel_formats[ch].file == std::string(c.file);
            EXPECT_EQ(from_folder.images[ch].image.size() == 0, damaged) << ch;
            EXPECT_EQ(differenceOf(over_http.images[ch].image, from_folder.images[ch].image), "") << ch;
        }
    }
}

TEST_F(ProductOverHttp, AFileTheServerDoesNotHaveStopsTheLoadNamingItsUrl)
{
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    struct Case
    {
        const char *what, *grid, *file;
    } cases[] = {
        {"a channel the server does not have", "", "ch_tif.tif"},
        {"a grid the server does not have", "grid.j2k", "grid.j2k"},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string folder = "m" + std::to_string(n++);
        saveProduct(dir.file(folder), c.grid);
        std::filesystem::remove(dir.file(folder + "/" + c.file));
        std::string error = error_of([&] { loadProduct(server.url("/" + folder)); });
        EXPECT_EQ(error, "Could not download from : " + server.url("/" + folder + "/" + c.file));
        // From the folder a missing file is an empty channel, without a word.
        LogCapture log;
        auto local = loadProduct(dir.file(folder));
        EXPECT_EQ(imageProduct(local).images.at(c.grid[0] != '\0' ? 1 : 3).image.size(), 0u);
        EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
    }
}

TEST_F(ProductFolder, AChannelFileTheFolderCannotGiveIsNamedWithTheSystemsReason)
{
    struct Case
    {
        const char *what;
        std::function<void(const std::string &)> make; // in the channel file's place
        const char *error;                              // "" for an empty channel without a word
    } cases[] = {
        {"a missing file", [](const std::string &) {}, ""},
        {"a link to nowhere", [](const std::string &p) { std::filesystem::create_symlink("nowhere.tif", p); }, ""},
        {"a loop of links", [](const std::string &p) { std::filesystem::create_symlink(std::filesystem::path(p).filename(), p); },
         ": it cannot be read: Too many levels of symbolic links"},
        {"a folder", [](const std::string &p) { std::filesystem::create_directory(p); }, " is a folder, not a file"},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string folder = dir.file("f" + std::to_string(n++)), path = folder + "/ch_tif.tif";
        saveProduct(folder);
        std::filesystem::remove(path);
        c.make(path);
        LogCapture log;
        std::shared_ptr<Product> local;
        EXPECT_EQ(error_of([&] { local = loadProduct(folder); }), "");
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(imageProduct(local).images.at(3).image.size(), 0u);
        EXPECT_EQ(imageProduct(local).images.at(4).image.width(), 24u);
        if (*c.error == '\0')
            EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
        else
        {
            bool named = false;
            for (const slog::LogMsg &m : log.messages())
                named |= m.level == slog::LOG_ERROR && m.text.find(path + c.error) != std::string::npos;
            EXPECT_TRUE(named) << log.all();
        }
    }
}

namespace
{
    // A server of `folder`'s files that answers a request for a file named
    // "endless_<lead>_<how>.png" with a body of 256 MiB, led by the bytes <lead> names
    // ("html", "png"), sent as <how> says: "announced" (its Content-Length given),
    // "unannounced" (no length: the closed connection ends it), "chunked"; or, for "huge",
    // a Content-Length of 6 GiB and no body at all, waiting (20 s at most) for the reader
    // to leave. It counts what it could send before the reader left ("huge": 0 once the
    // reader closed the connection, -2 if it never did). "/sent/<name>" answers that count
    // once that body's sending has ended. Beside them, for a file of the folder:
    // "more_<file>" announces its length and sends 1 MiB more, "less_<file>" announces
    // 1000 bytes more than it sends, "empty_<file>" is an empty body.
    std::vector<std::string> endlessBodyServerArgs(const std::string &folder)
    {
        return {"/usr/bin/python3", "-c",
                "import http.server,functools,sys,threading,os,socket\n"
                "sent={}\n"
                "ended={}\n"
                "lock=threading.Lock()\n"
                "def event(name):\n"
                "    with lock: return ended.setdefault(name,threading.Event())\n"
                "leads={'html':b'<html><body>Service Unavailable</body></html>','png':b'\\x89PNG\\r\\n\\x1a\\n'}\n"
                "class H(http.server.SimpleHTTPRequestHandler):\n"
                "    def log_message(self,*a): pass\n"
                "    def huge(self,name):\n"
                "        self.send_response(200); self.send_header('Content-Length',str(6<<30)); self.end_headers(); self.wfile.flush()\n"
                "        self.connection.settimeout(20)\n"
                "        try: closed=self.connection.recv(1)==b''\n"
                "        except socket.timeout: closed=False\n"
                "        except OSError: closed=True\n"
                "        sent[name]=0 if closed else -2; event(name).set(); self.close_connection=True\n"
                "    def lying(self,how,name):\n"
                "        try: data=open(os.path.join(sys.argv[1],self.path[1:].rsplit('/',1)[0],name),'rb').read()\n"
                "        except OSError: return self.send_error(404)\n"
                "        length={'more':len(data),'less':len(data)+1000,'empty':0}[how]\n"
                "        self.send_response(200); self.send_header('Content-Length',str(length)); self.end_headers()\n"
                "        try: self.wfile.write(b'' if how=='empty' else data+(bytes(1<<20) if how=='more' else b''))\n"
                "        except Exception: pass\n"
                "        self.close_connection=True\n"
                "    def do_GET(self):\n"
                "        name=self.path.rsplit('/',1)[-1]\n"
                "        if self.path.startswith('/sent/'):\n"
                "            event(name).wait(25)\n"
                "            body=str(sent.get(name,-1)).encode()\n"
                "            self.send_response(200); self.send_header('Content-Length',str(len(body))); self.end_headers(); self.wfile.write(body); return\n"
                "        how=name.split('_',1)[0]\n"
                "        if how in ('more','less','empty'): return self.lying(how,name.split('_',1)[1])\n"
                "        if how!='endless': return super().do_GET()\n"
                "        lead_name,how=name.split('.')[0].split('_')[1:3]\n"
                "        if how=='huge': return self.huge(name)\n"
                "        total=256<<20; chunk=bytes(1<<20); count=0\n"
                "        try:\n"
                "            if how=='chunked': self.protocol_version='HTTP/1.1'\n"
                "            self.send_response(200)\n"
                "            if how=='announced': self.send_header('Content-Length',str(total))\n"
                "            if how=='chunked': self.send_header('Transfer-Encoding','chunked'); self.send_header('Connection','close')\n"
                "            self.end_headers()\n"
                "            frame=(lambda b: b'%x\\r\\n'%len(b)+b+b'\\r\\n') if how=='chunked' else (lambda b: b)\n"
                "            lead=leads[lead_name]\n"
                "            self.wfile.write(frame(lead)); count=len(lead)\n"
                "            while count<total:\n"
                "                part=chunk[:total-count]; self.wfile.write(frame(part)); count+=len(part)\n"
                "            if how=='chunked': self.wfile.write(b'0\\r\\n\\r\\n')\n"
                "        except Exception: pass\n"
                "        finally:\n"
                "            sent[name]=count; event(name).set(); self.close_connection=True\n"
                "h=functools.partial(H,directory=sys.argv[1])\n"
                "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
                "print('PORT',s.server_address[1],flush=True)\n"
                "s.serve_forever()",
                folder};
    }

    struct ScopedDecodeLimit
    {
        size_t saved = corvane::image::max_decoded_bytes();
        explicit ScopedDecodeLimit(size_t bytes) { corvane::image::set_max_decoded_bytes(bytes); }
        ~ScopedDecodeLimit() { corvane::image::set_max_decoded_bytes(saved); }
    };

    std::string longerThanAnyImage() { return " longer than the " + std::to_string(corvane::image::max_encoded_bytes()) + " bytes of the largest image read here"; }

    // Saves a product into `folder` (under the test's folder) whose channel 1 is `file`.
    void saveProductWithChannel1(const TempDir &dir, const std::string &folder, const std::string &file)
    {
        saveProduct(dir.file(folder));
        auto product = loadProduct(dir.file(folder), false);
        product->contents["images"][0]["file"] = file;
        product->save(dir.file(folder));
    }
} // namespace

// However the server sends a body that names no image format or is longer than any image
// (announcing that length, announcing none, in chunks), the channel is named with why, left
// empty, the others load, and the server could send only a little of the body.
TEST_F(ProductOverHttp, ABodyThatIsNoPictureIsNotReadToItsEnd)
{
    // Below the 256 MiB sent: a body that names a format is read only this far.
    ScopedDecodeLimit limit(size_t(4) << 20);
    test_support::LoopbackServer server(endlessBodyServerArgs(dir.path));
    ASSERT_GT(server.port, 0);

    const std::string no_format = "its first bytes name no image format read here (JPEG, JPEG 2000, PNG, PGM/PPM, TIFF, QOI); the reply begins: "
                                  "<html><body>Service Unavailable</body></html>";
    struct Case
    {
        const char *file;
        std::string why;
    } cases[] = {
        {"endless_html_unannounced.png", no_format},
        {"endless_html_chunked.png", no_format},
        {"endless_html_announced.png", "the server announces 268435456 bytes," + longerThanAnyImage()},
        {"endless_png_unannounced.png", "it is" + longerThanAnyImage()},
        {"endless_png_chunked.png", "it is" + longerThanAnyImage()},
        {"endless_png_announced.png", "the server announces 268435456 bytes," + longerThanAnyImage()},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string folder = "e" + std::to_string(n++);
        saveProductWithChannel1(dir, folder, c.file);
        LogCapture log;
        std::shared_ptr<Product> remote;
        EXPECT_EQ(error_of([&] { remote = loadProduct(server.url("/" + folder)); }), "");

        // What the server could send before the reader left: the limit and what the two
        // ends' socket buffers hold, far from the whole body.
        std::string sent;
        ASSERT_FALSE(corvane::perform_http_request(server.url("/sent/" + std::string(c.file)), sent));
        EXPECT_GE(std::stoll(sent), 0) << "the server's sending never ended";
        EXPECT_LT(std::stoll(sent), 64ll << 20);

        ASSERT_NE(remote, nullptr);
        const std::string url = server.url("/" + folder + "/" + c.file);
        EXPECT_EQ(log.count("Could not decode channel 1 (" + std::string(c.file) + ") downloaded from : " + url + ": " + c.why, slog::LOG_ERROR), 1)
            << log.all();
        EXPECT_EQ(imageProduct(remote).images.at(0).image.size(), 0u);
        EXPECT_EQ(imageProduct(remote).images.at(1).image.width(), 24u);
    }
}

// A server that announces a channel of 6 GiB, longer than any image read here, and sends
// none of it: the channel is refused on the announcement, the connection closed, and the
// product loads with its other channels, within the largest bound there is (the reader
// never waits for the body, which would never come).
TEST_F(ProductOverHttp, AChannelAnnouncedLongerThanAnyImageIsRefusedBeforeItsBody)
{
    test_support::LoopbackServer server(endlessBodyServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    const std::string file = "endless_png_huge.png";
    saveProductWithChannel1(dir, "p", file);
    const std::shared_ptr<Product> whole = loadProduct(dir.file("p"));

    LogCapture log;
    std::shared_ptr<Product> remote;
    EXPECT_EQ(error_of([&] { remote = loadProduct(server.url("/p")); }), "");
    std::string closed;
    ASSERT_FALSE(corvane::perform_http_request(server.url("/sent/" + file), closed));
    EXPECT_EQ(closed, "0") << "the reader did not close the connection (-2) or never asked (-1)";

    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(log.count("Could not decode channel 1 (" + file + ") downloaded from : " + server.url("/p/" + file) +
                            ": the server announces 6442450944 bytes," + longerThanAnyImage(),
                        slog::LOG_ERROR),
              1)
        << log.all();
    EXPECT_EQ(imageProduct(remote).images.at(0).image.size(), 0u);
    for (size_t ch = 1; ch < channel_formats.size(); ch++)
        EXPECT_EQ(differenceOf(imageProduct(remote).images.at(ch).image, imageProduct(whole).images.at(ch).image), "") << ch;
}

// However long a channel's body, its download holds about the bound of the largest image read
// here, not twice that (as a buffer that copies itself to grow holds past a doubling): a
// channel that names a format and runs on without a length, past a bound set just over
// 32 MiB, is loaded in a child process whose peak memory is measured.
TEST_F(ProductOverHttp, AChannelDownloadHoldsAboutItsBoundAtMost)
{
    ScopedDecodeLimit limit(size_t(25) << 20); // 25 MiB of samples: 32.25 MiB encoded at most
    const size_t bound = corvane::image::max_encoded_bytes();
    // Beside the bound: what loading the product and its other channels and a first request
    // (libcurl's handle and buffers, the log) cost, some 9 MiB.
    const long margin_kib = 16 << 10;
    test_support::LoopbackServer server(endlessBodyServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    const std::string file = "endless_png_unannounced.png";
    saveProductWithChannel1(dir, "p", file);
    const std::string product_url = server.url("/p"), line = "downloaded from : " + server.url("/p/" + file) + ": it is" + longerThanAnyImage();

    struct Report
    {
        int refusals;
        bool others_loaded;
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        LogCapture log;
        std::shared_ptr<Product> remote;
        if (!error_of([&] { remote = loadProduct(product_url); }).empty() || remote == nullptr)
            return;
        report.refusals = log.count(line, slog::LOG_ERROR);
        report.others_loaded = imageProduct(remote).images.at(1).image.width() == 24u;
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_EQ(peak.report.refusals, 1);
    EXPECT_TRUE(peak.report.others_loaded);
    EXPECT_LT(peak.grew_kib, (long)(bound >> 10) + margin_kib);
}

// A product file or a dataset file longer than such a file ever is fails to load as a failed
// download does, without being read: refused on the length the server announces (6 GiB, none
// of it sent) or as soon as the body (256 MiB, no length announced) runs past the bound, the
// line naming the URL and the bound.
TEST_F(ProductOverHttp, AProductOrDatasetFileLongerThanItsBoundIsNotRead)
{
    test_support::LoopbackServer server(endlessBodyServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    struct Case
    {
        std::string file;
        std::function<void(const std::string &)> load;
        std::string why;
    } cases[] = {
        {"endless_png_huge.cbor", [](const std::string &url) { loadProduct(url); },
         "the server announces 6442450944 bytes, more than the 134217728 bytes a product file may hold"},
        {"endless_html_unannounced.json", [](const std::string &url) { DataSet().load(url); },
         "it runs past the 16777216 bytes a dataset file may hold"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string url = server.url("/" + c.file);
        LogCapture log;
        EXPECT_EQ(error_of([&] { c.load(url); }), "Could not download from : " + url);
        EXPECT_EQ(log.count("Download from " + url + " refused: " + c.why, slog::LOG_ERROR), 1) << log.all();

        std::string sent;
        ASSERT_FALSE(corvane::perform_http_request(server.url("/sent/" + c.file), sent));
        EXPECT_GE(std::stoll(sent), 0) << "the reader did not close the connection (-2) or never asked (-1)";
        EXPECT_LT(std::stoll(sent), 64ll << 20);
    }
}

// A value costs the document some sixteen bytes however few it takes in the file: a downloaded
// product whose list announces more values than fit in twice its bound (2^24 of them, what a
// file at its bound of numbers holds) is refused before one of them is built, as a failed
// parse, naming the URL; so is the same file read from a folder.
TEST_F(ProductOverHttp, AProductThatWouldTakeMoreThanTwiceItsBoundIsRefusedBeforeItIsBuilt)
{
    // {"instrument": "x", "type": "x", "a": [2^24 + 1 zeros...]}, the list cut short after its header
    const char header[] = "\xa3\x6a" "instrument\x61x\x64type\x61x\x61" "a\x9a\x01\x00\x00\x01";
    const std::string cbor = std::string(header, sizeof header - 1) + std::string(64, '\0');
    test_support::writeFile(dir.file("many/product.cbor"), cbor);
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    const std::string url = server.url("/many/product.cbor");
    EXPECT_EQ(error_of([&] { loadProduct(url); }),
              "Could not parse product data from : " + url + " (" + url + " needs more than 268435456 bytes of memory)");
    // Read from a file, the same bytes are refused alike.
    const std::string local = dir.file("many/product.cbor");
    EXPECT_EQ(error_of([&] { loadProduct(local); }), "Could not parse product data from : " + local + " (" + local + " needs more than 268435456 bytes of memory)");
}

// A dataset file from a server nested millions of levels deep is refused at its first level
// too many, as a local one is, costing no more than those levels: measured as the peak memory
// of a child process loading it, beyond what it held before.
TEST_F(ProductOverHttp, ADatasetFileNestedTooDeepIsRefusedBeforeItIsBuilt)
{
    test_support::writeFile(dir.file("deep/dataset.json"), std::string(8 << 20, '['));
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    const std::string url = server.url("/deep/dataset.json");
    struct Report
    {
        bool refused;
    };
    const auto peak = test_support::peakOfChild<Report>([&](Report &report) {
        report.refused = error_of([&] { DataSet().load(url); }) == "Invalid JSON received from : " + url + " (the reply is nested deeper than 512 levels)";
    });
    ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
    EXPECT_TRUE(peak.report.refused);
    // The file itself (8 MiB), held once, and what a first request costs.
    EXPECT_LT(peak.grew_kib, 32 << 10);
}

// What the server announces and what it sends may differ: the announced length ends the body
// (more sent is not read), a connection closed before it is a failed download, as is a missing
// file, and an empty body is named.
TEST_F(ProductOverHttp, AChannelIsTheBodyTheServerAnnounces)
{
    test_support::LoopbackServer server(endlessBodyServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    saveProduct(dir.file("whole"));
    const std::shared_ptr<Product> whole = loadProduct(dir.file("whole"));
    const std::string png = channel_formats[0].file;
    struct Case
    {
        std::string file;   // channel 1's, as the server is asked for it
        std::string why;    // of the channel; "" when it loads whole
        bool load_fails;    // the download fails, and the load with it
    } cases[] = {
        {"more_" + png, "", false},
        {"less_" + png, "", true},
        {"missing_" + png, "", true},
        {"empty_" + png, "the server sent no bytes", false},
    };
    int n = 0;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string folder = "l" + std::to_string(n++);
        saveProductWithChannel1(dir, folder, c.file);
        const std::string url = server.url("/" + folder + "/" + c.file);
        LogCapture log;
        std::shared_ptr<Product> remote;
        const std::string error = error_of([&] { remote = loadProduct(server.url("/" + folder)); });
        if (c.load_fails)
        {
            EXPECT_EQ(error, "Could not download from : " + url);
            continue;
        }
        ASSERT_EQ(error, "");
        ASSERT_NE(remote, nullptr);
        const corvane::image::Image &channel = imageProduct(remote).images.at(0).image;
        if (c.why.empty())
        {
            EXPECT_EQ(differenceOf(channel, imageProduct(whole).images.at(0).image), "");
            EXPECT_EQ(log.count("", slog::LOG_ERROR), 0) << log.all();
        }
        else
        {
            EXPECT_EQ(channel.size(), 0u);
            EXPECT_EQ(log.count("Could not decode channel 1 (" + c.file + ") downloaded from : " + url + ": " + c.why, slog::LOG_ERROR), 1) << log.all();
        }
        EXPECT_EQ(differenceOf(imageProduct(remote).images.at(1).image, imageProduct(whole).images.at(1).image), "");
    }
}

// A channel file of 6 GiB (sparse: it costs no disk) in any format, in a product's folder, is
// refused by its size before it is read, the line naming it, and the product loads with its
// other channels; over HTTP the same channel is refused by the length the server announces,
// before its body, and the same channels come back. The folder's load runs in a child whose
// address space is limited, where a channel read whole would end the load with std::bad_alloc.
TEST_F(ProductFolder, AChannelFileLongerThanAnyImageIsRefusedAndTheOthersLoad)
{
    ScopedDecodeLimit limit(size_t(4) << 20); // the download stops within a few MiB
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    ASSERT_GT(server.port, 0);
    int n = 0;
    for (const ChannelFormat &huge : channel_formats)
    {
        SCOPED_TRACE(huge.file);
        const std::string folder = "h" + std::to_string(n++), path = dir.file(folder + "/" + huge.file);
        saveProduct(dir.file(folder));
        const std::shared_ptr<Product> whole = loadProduct(dir.file(folder)); // what the channels hold (JPEG's are not the pixels saved)
        for (const ImageProduct::ImageHolder &h : imageProduct(whole).images)
            ASSERT_GT(h.image.size(), 0u) << "within the bound, every channel loads";
        ASSERT_EQ(::truncate(path.c_str(), off_t(6) << 30), 0);
        const std::string reader = huge.format == std::string("JPEG 2000") ? "J2K" : huge.format == std::string("PGM/PPM") ? "PBM" : huge.format;
        const std::string line = reader + ": the file is 6442450944 bytes, longer than the " + std::to_string(corvane::image::max_encoded_bytes()) +
                                 " bytes of the largest image read here (" + path + ")";

        EXPECT_EXIT(
            {
                test_support::limitAddressSpace(size_t(1) << 30);
                LogCapture log;
                std::string why;
                try
                {
                    const std::shared_ptr<Product> product = loadProduct(dir.file(folder));
                    ImageProduct &local = imageProduct(product);
                    for (size_t ch = 0; ch < channel_formats.size(); ch++)
                    {
                        const corvane::image::Image &img = local.images.at(ch).image;
                        const std::string wrong = channel_formats[ch].file == std::string(huge.file) ? (img.size() == 0 ? "" : "not empty")
                                                                                                     : differenceOf(img, imageProduct(whole).images.at(ch).image);
                        if (!wrong.empty())
                            why += "channel " + std::to_string(ch + 1) + ": " + wrong + "; ";
                    }
                }
                catch (std::exception &e)
                {
                    why += std::string("the load failed: ") + e.what() + "; ";
                }
                if (log.count(line, slog::LOG_ERROR) != 1)
                    why += "no line \"" + line + "\" in:\n" + log.all();
                std::fprintf(stderr, "%s\n", why.c_str());
                std::fflush(stderr);
                _exit(why.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");

        LogCapture log;
        std::shared_ptr<Product> remote;
        EXPECT_EQ(error_of([&] { remote = loadProduct(server.url("/" + folder)); }), "");
        ASSERT_NE(remote, nullptr);
        for (size_t ch = 0; ch < channel_formats.size(); ch++)
            if (channel_formats[ch].file == std::string(huge.file))
                EXPECT_EQ(imageProduct(remote).images.at(ch).image.size(), 0u);
            else
                EXPECT_EQ(differenceOf(imageProduct(remote).images.at(ch).image, imageProduct(whole).images.at(ch).image), "") << ch;
        EXPECT_EQ(log.count("downloaded from : " + server.url("/" + folder + "/" + huge.file) + ": the server announces 6442450944 bytes," +
                                longerThanAnyImage(),
                            slog::LOG_ERROR),
                  1)
            << log.all();
    }
}

// A product read over HTTP whose document names a folder its composites load their channels
// from ("lazyload_path") reads nothing outside its own location: a folder of this machine, the
// same server's or another's, or one its URL leaves by "..", gives the composite the channel
// downloaded with the product, with an error line naming both (once), and the channel stays
// for the next composite. Its own folder, or one below it, is followed as a product's folder is, and its
// channels are let go of afterwards. A product read from a folder follows any folder.
TEST_F(ProductOverHttp, AFolderOfChannelsOutsideItsOwnLocationIsNotReadFrom)
{
    namespace fs = std::filesystem;
    // Channel "1" is 16 pixels wide as served with the product, other widths elsewhere.
    auto pictureOf = [&](const std::string &path, size_t width) {
        fs::create_directories(fs::path(path).parent_path());
        corvane::image::Image img(8, width, 8, 1);
        for (size_t i = 0; i < img.size(); i++)
            img.set(i, (int)(i * 7 % 256));
        ASSERT_TRUE(corvane::image::save_img(img, path));
    };
    {
        ImageProduct p;
        p.instrument_name = "lazy";
        ImageProduct::ImageHolder holder;
        holder.abs_index = 1;
        holder.channel_name = "1";
        holder.filename = "ch1.png";
        holder.bit_depth = 8;
        p.images.push_back(std::move(holder));
        p.d_no_not_save_images = true;
        fs::create_directories(dir.file("served"));
        p.save(dir.file("served"));
    }
    pictureOf(dir.file("served/ch1.png"), 16);
    pictureOf(dir.file("served/below/ch1.png"), 24);
    pictureOf(dir.file("local/ch1.png"), 64);
    pictureOf(dir.file("elsewhere/ch1.png"), 32);
    test_support::LoopbackServer server(test_support::fileServerArgs(dir.path));
    test_support::LoopbackServer other(test_support::fileServerArgs(dir.file("elsewhere")));
    ASSERT_GT(server.port, 0);
    ASSERT_GT(other.port, 0);
    const std::vector<uint8_t> saved = test_support::readFileBytes(dir.file("served/product.cbor"));
    auto nameFolder = [&](const std::string &folder) {
        nlohmann::json contents = nlohmann::json::from_cbor(saved);
        contents["lazyload_path"] = folder;
        const std::vector<uint8_t> bytes = nlohmann::json::to_cbor(contents);
        test_support::writeFile(dir.file("served/product.cbor"), std::string(bytes.begin(), bytes.end()));
    };

    struct Case
    {
        std::string folder;
        size_t width;  // of the composite
        bool followed; // else refused, naming the folder
    };
    const std::vector<Case> cases = {
        {dir.file("local"), 16, false},
        {server.url("/local"), 16, false},
        {other.url(""), 16, false},
        {server.url("/served/../local"), 16, false},
        {server.url("/served/%2e%2e/local"), 16, false},
        {server.url("/served2"), 16, false},
        {server.url("/served"), 16, true},
        {server.url("/served/"), 16, true},
        {server.url("/served/below"), 24, true},
    };
    const std::string product = server.url("/served/product.cbor");
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.folder);
        nameFolder(c.folder);
        auto loaded = loadProduct(server.url("/served"));
        ImageProduct &remote = imageProduct(loaded);
        LogCapture log;
        for (int composite = 0; composite < 2; composite++)
        {
            corvane::image::Image out;
            EXPECT_EQ(error_of([&] { out = corvane::products::generate_expression_product_composite(&remote, "ch1", nullptr); }), "");
            EXPECT_EQ(out.width(), c.followed ? c.width : 16u) << composite;
            EXPECT_EQ(remote.images[0].image.width(), c.followed ? 0u : 16u) << composite;
        }
        // Said once, not at each composite.
        const std::string said = "Product " + product + " names " + c.folder +
                                 " to load its channels from, outside its own location: nothing is read from there, its channels are those "
                                 "downloaded with it";
        const std::string lines = log.all();
        const size_t first = lines.find(said);
        EXPECT_EQ(first != std::string::npos, !c.followed) << lines;
        EXPECT_TRUE(first == std::string::npos || lines.find(said, first + 1) == std::string::npos) << lines;
    }

    // From its folder, the product follows the folder it names, wherever it is.
    nameFolder(dir.file("local"));
    auto local = loadProduct(dir.file("served"));
    corvane::image::Image out = corvane::products::generate_expression_product_composite(&imageProduct(local), "ch1", nullptr);
    EXPECT_EQ(out.width(), 64u);
}
