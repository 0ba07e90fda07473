// The dsp_bench and hserver commands: category flags, the chart file, and how the program
// offers them.

#include "cli/command_handler.h"
#include "cli/dsp_bench_cmd.h"
#include "core/resources.h"
#include "image/io/image_io.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
    // The front end of the command-line program with `args` parsed (0 when parsing succeeded).
    struct Parsed
    {
        // False builds the command-line set of handlers; the last test passes true for the
        // graphical program's set, which has no probe.
        corvane::cli::CommandHandler commands{false};
        int status;

        // Parsing happens in the constructor, so status is final once the object exists. A failed
        // parse doesn't throw here: tests that go on to run the command assert status first.
        explicit Parsed(std::vector<const char *> args)
        {
            // Parsing expects argv[0] to be the program's name, so the command itself must come
            // second: {"dsp_bench", "--agc"} becomes three arguments.
            args.insert(args.begin(), "tessary");
            std::vector<char *> argv;
            for (auto a : args)
                argv.push_back(const_cast<char *>(a));
            status = commands.parse((int)argv.size(), argv.data());
        }

        // The reference points into a handler that commands holds, so it is valid only as long as
        // this Parsed. Changes made through it before commands.run() reach the handler that runs.
        corvane::DspBenchCmdHandler &bench()
        {
            // The cast is unchecked: it relies on the name dsp_bench belonging to a
            // DspBenchCmdHandler and no other type.
            for (auto &h : commands.cmd_handlers)
                if (h->cmd == "dsp_bench")
                    return static_cast<corvane::DspBenchCmdHandler &>(*h);
            throw std::runtime_error("no dsp_bench handler");
        }
    };

    // Runs in `dir` as the working directory, with the shipped font reachable.
    class InDirectory
    {
        // Both values are saved by member initialisers, which run before the constructor's body
        // changes either of them.
        fs::path saved_cwd = fs::current_path();
        std::string saved_resources = corvane::RESPATH;

    public:
        explicit InDirectory(const std::string &dir)
        {
            // Changing directory comes first because it can throw: the destructor would then not
            // run, and RESPATH must still be untouched.
            fs::current_path(dir);
            corvane::RESPATH = std::string(TESSARY_SOURCE_DIR) + "/";
        }
        // The working directory and RESPATH belong to the whole process, so later tests would
        // inherit them if they weren't put back.
        ~InDirectory()
        {
            fs::current_path(saved_cwd);
            corvane::RESPATH = saved_resources;
        }
    };

    // Runs the real program in a process of its own with HOME set to the given folder, so the
    // user's own settings under the real home play no part.
    test_support::ProgramResult tessary(const std::string &home, std::vector<std::string> args)
    {
        args.insert(args.begin(), TESSARY_CLI_BINARY);
        return test_support::runProgram(args, {{"HOME", home}});
    }

    bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
} // namespace

TEST(DspBenchCommand, FlagsSelectCategoriesAndTheChartIsWritten)
{
    // The temporary Parsed lives until the end of this full expression, long enough for the
    // reference from bench() to be read.
    EXPECT_TRUE(Parsed({"dsp_bench"}).bench().selected_categories.empty()) << "no flag: every category";

    Parsed p({"dsp_bench", "--rrc", "--agc"});
    ASSERT_EQ(p.status, 0);
    // A sorted copy, so the check depends neither on the order the handler collects flags in nor
    // changes what it will run.
    auto selected = p.bench().selected_categories;
    std::sort(selected.begin(), selected.end());
    EXPECT_EQ(selected, (std::vector<std::string>{"agc", "rrc"}));
    // Keeps the run short: 11 cases at 0.02 s come to about 0.22 s of measuring.
    p.bench().case_seconds = 0.02;

    test_support::TempDir dir;
    // These 14 bytes are no PNG and fall short of the size check below, so a chart left unreplaced
    // fails the test.
    std::ofstream(dir.file("dsp_benchmark.png")) << "an older chart";
    test_support::LogCapture log;
    {
        InDirectory in(dir.path);
        EXPECT_EQ(p.commands.run(), 0);
    }
    // Only the two categories ran, in their fixed order: AGC's 3 cases, then RRC's 8.
    EXPECT_TRUE(log.hasLine("Benchmarking AGC..."));
    EXPECT_TRUE(log.hasLine("Benchmarking FIR RRC..."));
    EXPECT_EQ(log.count("Benchmarking"), 2);
    EXPECT_EQ(log.count("Performance ("), 11);

    // Overwritten with an 8-bit RGBA PNG of 1024 × 1024.
    std::ifstream in(dir.file("dsp_benchmark.png"), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A PNG starts with an 8-byte signature and a 25-byte IHDR chunk, 33 bytes together, so the
    // fixed offsets read below, up to 25, are in range.
    ASSERT_GT(bytes.size(), 33u);
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    // PNG stores integers with the high byte first: 1024 is 00 00 04 00, and 4 << 8 gives 1024.
    // The casts keep a high byte from being shifted into the sign bit of an int.
    auto be32 = [&](size_t at) { return (uint32_t)bytes[at] << 24 | (uint32_t)bytes[at + 1] << 16 | (uint32_t)bytes[at + 2] << 8 | bytes[at + 3]; };
    // The width follows the signature (8 bytes), the chunk's length (4) and its type (4), hence
    // offset 16; the height is the next four bytes.
    EXPECT_EQ(be32(16), 1024u);
    EXPECT_EQ(be32(20), 1024u);
    EXPECT_EQ(bytes[24], 8);
    // Colour type 6 is truecolour with alpha; the byte before it is the bit depth per channel.
    EXPECT_EQ(bytes[25], 6);
    corvane::image::Image read_back;
    corvane::image::load_png(read_back, dir.file("dsp_benchmark.png"));
    EXPECT_EQ(read_back.width(), 1024u);
    EXPECT_EQ(read_back.height(), 1024u);
    EXPECT_EQ(read_back.channels(), 4);
    EXPECT_EQ(read_back.depth(), 8);
    // Channel 3 is alpha, and 255 is its maximum at 8 bits: the chart's background is opaque.
    EXPECT_EQ(read_back.get(3, 0), 255);
    int status = -1;
    // ImageMagick is optional: `command -v` fails when identify isn't installed, and the outside
    // check of the file is then skipped.
    std::string which = test_support::runCommand("command -v identify", &status);
    if (status == 0 && !which.empty())
    {
        std::string out = test_support::runCommand("identify -format '%w %h %[channels] %z' " + test_support::shellQuote(dir.file("dsp_benchmark.png")), &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(out, "1024 1024 srgba 8");
    }
}

TEST(DspBenchCommand, AChartThatCannotBeWrittenFailsTheCommand)
{
    Parsed p({"dsp_bench", "--splitter"});
    ASSERT_EQ(p.status, 0);
    p.bench().case_seconds = 0.02;

    test_support::TempDir dir;
    test_support::LogCapture log;
    {
        InDirectory in(dir.path);
        // Declared after the directory change, so it is lifted first at the end of the block,
        // before the log and folder are examined.
        test_support::ScopedFileSizeLimit full(1024); // a full disk: far below the chart
        EXPECT_EQ(p.commands.run(), 1);
    }
    EXPECT_TRUE(log.contains("Error running command : Could not write dsp_benchmark.png")) << log.all();
    // The image goes to a .part file first, so the failure names that file; "File too large" is
    // the system's text for passing a file size limit.
    EXPECT_TRUE(log.contains("cannot write dsp_benchmark.png.part: File too large")) << log.all();
    EXPECT_FALSE(fs::exists(dir.file("dsp_benchmark.png")));
    EXPECT_FALSE(fs::exists(dir.file("dsp_benchmark.png.part")));
}

// A folder under the chart's name is somebody's own, as a named pipe there is: it is kept, and
// the chart takes the next free name, the log saying why.
TEST(DspBenchCommand, AFolderUnderTheChartsNameIsKept)
{
    Parsed p({"dsp_bench", "--splitter"});
    ASSERT_EQ(p.status, 0);
    p.bench().case_seconds = 0.02;

    test_support::TempDir dir;
    fs::create_directory(dir.file("dsp_benchmark.png"));
    test_support::LogCapture log;
    {
        InDirectory in(dir.path);
        EXPECT_EQ(p.commands.run(), 0);
    }
    EXPECT_TRUE(log.contains("dsp_benchmark.png is a folder, not a file, and is kept: this image is dsp_benchmark_2.png")) << log.all();
    EXPECT_TRUE(fs::is_directory(dir.file("dsp_benchmark.png")));
    corvane::image::Image chart;
    corvane::image::load_png(chart, dir.file("dsp_benchmark_2.png"));
    EXPECT_EQ(chart.width(), 1024u);
}

TEST(DspBenchCommand, ProgramOffersTheCommandsAsDescribed)
{
    test_support::TempDir home;

    auto help = tessary(home.path, {"--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *line : {"dsp_bench", "Perform DSP Benchmark", "probe", "Probe for SDR Devices", "hserver", "WIP Do Not Use"})
        EXPECT_TRUE(contains(help.output, line)) << line << "\n" << help.output;

    auto bench_help = tessary(home.path, {"dsp_bench", "--help"});
    EXPECT_EQ(bench_help.status, 0);
    for (const char *flag : {"--fft_ddc", "--simple_gardner", "--simple_zero_crossing", "--agc", "--costas", "--rrc", "--mm_recovery", "--splitter",
                             "--freq_shift", "--resamplers"})
        EXPECT_TRUE(contains(bench_help.output, flag)) << flag;

    auto probe_help = tessary(home.path, {"probe", "--help"});
    EXPECT_EQ(probe_help.status, 0);
    for (const char *line : {"--tx", "Only list devices with at least 1 TX Channel", "--rx", "Only list devices with at least 1 RX Channel", "--params",
                             "Dump full device parameters"})
        EXPECT_TRUE(contains(probe_help.output, line)) << line << "\n" << probe_help.output;

    // No driver is installed: the list is empty, and that is not an error. (The list itself
    // is logged at trace level, below the console's default.)
    auto probe = tessary(home.path, {"probe", "--rx", "--tx", "--params"});
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_FALSE(contains(probe.output, "Error running command")) << probe.output;

    // hserver parses and does nothing.
    auto hserver = tessary(home.path, {"hserver"});
    EXPECT_EQ(hserver.status, 0) << hserver.output;
    // (Only the command's own failure counts: without a network the start-up updates may log
    // their failures while a slow machine is still running it.)
    EXPECT_FALSE(contains(hserver.output, "Error running command")) << hserver.output;

    EXPECT_NE(tessary(home.path, {"probe", "--everything"}).status, 0);
    // Flag names are case-sensitive: --agc selects a category, --AGC is an unknown option and
    // fails the parse.
    EXPECT_NE(tessary(home.path, {"dsp_bench", "--AGC"}).status, 0);
    EXPECT_NE(tessary(home.path, {"hserver", "--port", "80"}).status, 0);
}

TEST(DspBenchCommand, GraphicalProgramHasBenchButNotServer)
{
    // Handlers are there as soon as the object is constructed, so their names can be read without
    // parsing a command line.
    corvane::cli::CommandHandler gui(true);
    std::vector<std::string> names;
    for (auto &h : gui.cmd_handlers)
        names.push_back(h->cmd);
    EXPECT_NE(std::find(names.begin(), names.end(), "dsp_bench"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "hserver_exp"), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "probe"), names.end());
}
