// The program's main job, as the README runs it: the shipped CCSDS pipeline on the shipped
// recording, whose frames an independent transmitter (numpy and libfec) made.

#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::runProgram;
using test_support::TempDir;

namespace
{
    const std::string tessary = TESSARY_CLI_BINARY;
    const std::string recordings = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings";
} // namespace

TEST(MainJob, ShippedRecordingDecodesEveryFrame)
{
    TempDir home;
    const std::string out = home.path + "/out";
    ProgramResult r = runProgram({tessary, "pipeline", "ccsds_qpsk_generic", "baseband", recordings + "/ccsds_qpsk_demo.wav", out}, {{"HOME", home.path}});
    ASSERT_EQ(r.status, 0) << r.output;

    // Sample rate and format come from the WAV header; nothing was given by hand.
    const std::string cadu = out + "/ccsds_qpsk_generic.cadu";
    ASSERT_TRUE(fs::exists(cadu)) << r.output;
    std::string got = test_support::readFile(cadu);
    std::string expected = test_support::readFile(recordings + "/ccsds_qpsk_demo.cadu");
    ASSERT_EQ(expected.size(), 24u * 1024u);
    ASSERT_EQ(got.size(), expected.size()) << r.output;
    for (size_t frame = 0; frame < expected.size() / 1024; frame++)
        EXPECT_EQ(got.compare(frame * 1024, 1024, expected, frame * 1024, 1024), 0) << "frame " << frame;

    // Two frames were sent with byte bursts that only Reed-Solomon can take out.
    EXPECT_NE(r.output.find("Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Signal : SNR "), std::string::npos) << r.output;
}

TEST(MainJob, ShippedRecordingIsTheOneItsScriptMakes)
{
    // The committed recording must still be what the committed script writes, so that the
    // transmitter it claims is the one that made it.
    TempDir dir;
    ProgramResult r = runProgram({"/usr/bin/python3", recordings + "/make_ccsds_qpsk_recording.py", "--out", dir.path});
    ASSERT_EQ(r.status, 0) << r.output;
    for (const char *name : {"ccsds_qpsk_demo.wav", "ccsds_qpsk_demo.cadu"})
        EXPECT_TRUE(test_support::readFile(dir.path + "/" + name) == test_support::readFile(recordings + "/" + name)) << name;
}

TEST(MainJob, RawRecordingTakesItsRateAndFormatFromFlags)
{
    // The same samples without their WAV header: what the header said must come from flags.
    TempDir home;
    const std::string wav = test_support::readFile(recordings + "/ccsds_qpsk_demo.wav");
    ASSERT_GT(wav.size(), 44u);
    const std::string raw = home.path + "/demo.raw";
    test_support::writeFile(raw, wav.substr(44)); // the script's header is the canonical 44 bytes
    const std::string out = home.path + "/out";
    ProgramResult r = runProgram({tessary, "pipeline", "ccsds_qpsk_generic", "baseband", raw, out, "--samplerate", "1e6", "--baseband_format", "cs16"},
                                 {{"HOME", home.path}});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test_support::readFile(out + "/ccsds_qpsk_generic.cadu") == test_support::readFile(recordings + "/ccsds_qpsk_demo.cadu")) << r.output;
}
