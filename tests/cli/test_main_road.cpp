// The main road as a user meets it: the shipped pipeline and the module command run by the
// tessary program on the shipped recording, fed through pipes, full disks, broken files and
// bad parameters. Each case states the exit status and the words the user must be shown.

#include "common/dsp/io/ziq.h"
#include "pipeline/module.h"
#include "pipeline/modules/modules.h"
#include "support/failing_reads.h"
#include "support/files.h"
#include "support/full_disk.h"
#include "support/other_users.h"
#include "support/processes.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "support/zstd_streams.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/xattr.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using test_support::ProgramResult;
using test_support::shellQuote;
using test_support::TempDir;

namespace
{
    const std::string tessary = TESSARY_CLI_BINARY;
    const std::string recordings = std::string(TESSARY_SOURCE_DIR) + "/resources/recordings";
    const std::string wav = recordings + "/ccsds_qpsk_demo.wav";
    const std::string frames = recordings + "/ccsds_qpsk_demo.cadu";
    const std::string PIPELINE = "ccsds_qpsk_generic";

    // The demodulator settings of the shipped pipeline, for the module command.
    const std::vector<std::string> PSK_FLAGS = {"--constellation", "qpsk", "--symbolrate", "400000", "--rrc_alpha", "0.5", "--pll_bw", "0.004"};
    const std::vector<std::string> DECODER_FLAGS = {"--constellation", "qpsk", "--cadu_size", "8192", "--viterbi_outsync_after", "20",
                                                    "--viterbi_ber_thresold", "0.3", "--iq_invert", "--rs_i", "4", "--rs_type", "rs223"};

    class MainRoad : public ::testing::Test
    {
    protected:
        TempDir home;
        std::string out = home.path + "/out";

        ProgramResult run(std::vector<std::string> args)
        {
            args.insert(args.begin(), tessary);
            return test_support::runProgram(args, {{"HOME", home.path}});
        }
        // A shell line, with "$T" standing for the program and "$OUT" for `output` (the
        // results folder unless another is given).
        ProgramResult shell(const std::string &line, const std::string &output = "")
        {
            return test_support::runProgram({"/bin/bash", "-c", line}, {{"HOME", home.path}, {"T", tessary}, {"OUT", output.empty() ? out : output}});
        }
        // `args` with the results folder replaced by "<out>_<i>", for runs at once.
        std::vector<std::string> intoOwnFolder(std::vector<std::string> args, size_t i) const
        {
            for (std::string &arg : args)
                if (arg == out || arg == home.path + "/m")
                    arg += "_" + std::to_string(i);
            return args;
        }
        // Every line at once (see shell), each with a results folder of its own, made anew as
        // $OUT: "<out>_<i>", given in `outputs`. Their results in order.
        std::vector<ProgramResult> shellTogether(const std::vector<std::string> &lines, std::vector<std::string> &outputs)
        {
            outputs.clear();
            for (size_t i = 0; i < lines.size(); i++)
            {
                outputs.push_back(out + "_" + std::to_string(i));
                fs::remove_all(outputs.back());
                fs::create_directories(outputs.back());
            }
            return test_support::runTogether(lines.size(), [&](size_t i) { return shell(lines[i], outputs[i]); });
        }
        // A shell line started in the background, with "$T" standing for the program, "$OUT" for
        // the results folder (unless `env` gives another) and `env`
        // in its environment besides; it ends with the test program.
        test_support::Spawned shellInTheBackground(const std::string &line, std::map<std::string, std::string> env = {})
        {
            test_support::SpawnOptions options;
            options.capture_stdout = false;
            env["HOME"] = home.path;
            env["T"] = tessary;
            env.emplace("OUT", out);
            options.set_env = std::move(env);
            options.end_with_parent = true;
            return test_support::spawn({"/bin/bash", "-c", line}, options);
        }
        std::string pipelineLine(const std::string &input, const std::string &extra = "")
        {
            return "\"$T\" pipeline " + PIPELINE + " baseband " + shellQuote(input) + " \"$OUT\" " + extra;
        }
        // The samples of the shipped recording without its canonical 44-byte header.
        std::string rawSamples() { return test_support::readFile(wav).substr(44); }
        bool framesAreTheShippedOnes(const std::string &dir) { return test_support::readFile(dir + "/" + PIPELINE + ".cadu") == test_support::readFile(frames); }

        // A compressed ZIQ of the shipped samples made by our writer; `damage` flips bytes of
        // the zstd stream from that fraction of it on.
        std::string ziqOfTheRecording(const std::string &name, double damage)
        {
            std::string raw = rawSamples();
            std::vector<complex_t> samples(raw.size() / 4);
            const int16_t *v = (const int16_t *)raw.data();
            for (size_t i = 0; i < samples.size(); i++)
                samples[i] = complex_t(v[2 * i] / 32767.0f, v[2 * i + 1] / 32767.0f);
            std::string path = home.path + "/" + name;
            {
                ziq::ziq_cfg cfg;
                cfg.is_compressed = true;
                cfg.bits_per_sample = 16;
                cfg.samplerate = 1000000;
                std::ofstream file(path, std::ios::binary);
                ziq::ziq_writer writer(cfg, file);
                for (size_t i = 0; i < samples.size(); i += 8192)
                    writer.write(samples.data() + i, (int)std::min<size_t>(8192, samples.size() - i));
                writer.close();
            }
            if (damage >= 0)
            {
                std::string bytes = test_support::readFile(path);
                size_t from = ziq::HEADER_FIXED_SIZE + 4 + (size_t)((bytes.size() - ziq::HEADER_FIXED_SIZE - 4) * damage);
                for (size_t i = from; i < std::min(bytes.size(), from + 64); i++)
                    bytes[i] ^= 0x55;
                test_support::writeFile(path, bytes);
            }
            return path;
        }

        // The shipped samples as another recorder writes a ZIQ: 16-bit, compressed in
        // `frames` frames of about equal length, each ended, or one frame flushed but never
        // ended (`frames` 0). The file name and the end of each frame, in file bytes.
        std::pair<std::string, std::vector<size_t>> ziqOfOtherRecorder(const std::string &name, int frames)
        {
            const std::string raw = rawSamples();
            std::string bytes = "ZIQ_" + std::string(1, '\x01') + std::string(1, '\x10');
            const uint64_t rate = 1000000, annotation = 0;
            bytes += std::string((const char *)&rate, 8) + std::string((const char *)&annotation, 8);
            std::vector<size_t> ends;
            if (frames == 0)
                ends.push_back((bytes += test_support::zstdFlushedNeverEnded(raw)).size());
            const size_t per = frames > 0 ? (raw.size() / 4 + frames - 1) / frames * 4 : 0;
            for (size_t at = 0; frames > 0 && at < raw.size(); at += per)
                ends.push_back((bytes += test_support::zstdFrame(raw.substr(at, per))).size());
            const std::string path = home.path + "/" + name;
            test_support::writeFile(path, bytes);
            return {path, ends};
        }
    };

    // The shipped samples as a ZIQ of pzstd's frames (16-bit, three frames of about equal
    // length, each behind pzstd's own skippable frame) with skippable frames of `skippable` bytes
    // before each and after the last (0: none), as a tool that adds notes to a stream writes it.
    // The file name, and where its parts lie.
    std::pair<std::string, test_support::FramesAndSkippableOnes> ziqWithSkippableFrames(const std::string &dir, const std::string &name,
                                                                                        const std::string &raw, const std::vector<uint32_t> &skippable)
    {
        const uint64_t rate = 1000000, annotation = 0;
        const std::string header = "ZIQ_" + std::string("\x01\x10", 2) + std::string((const char *)&rate, 8) + std::string((const char *)&annotation, 8);
        const size_t per = (raw.size() / 4 + 2) / 3 * 4;
        std::vector<std::string> pieces;
        for (size_t at = 0; at < raw.size(); at += per)
            pieces.push_back(raw.substr(at, per));
        const std::string path = dir + "/" + name;
        return {path, test_support::pzstdFramesWithSkippableOnes(path, header, pieces, skippable)};
    }

    struct Expectation
    {
        int status;               // 0, or any failure when 1
        std::string message;      // must appear in the output
        bool frames_whole = false; // the frames file equals what was sent
    };

    void expect(const ProgramResult &r, const Expectation &e)
    {
        if (e.status == 0)
            EXPECT_EQ(r.status, 0) << r.output;
        else
            EXPECT_NE(r.status, 0) << r.output;
        EXPECT_NE(r.output.find(e.message), std::string::npos) << "wanted: " << e.message << "\n" << r.output;
    }

    // The shipped recording's run (`first`, 24 frames) committed `<base>.cadu` while the run of
    // the recording twice over (`later`, 48 frames) was under way: the first result is kept, and
    // the later one takes the next name.
    void expectTheFirstKeptAndTheLaterBeside(const ProgramResult &first, const ProgramResult &later, const std::string &base, const std::string &shipped)
    {
        expect(first, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable into " + base + ".cadu"});
        EXPECT_TRUE(test_support::readFile(base + ".cadu") == shipped) << "the first result is kept";
        expect(later, {0, base + ".cadu changed after this run began, and is kept: this run's result is " + base + "_2.cadu"});
        expect(later, {0, "Decoded 48 frames, 44 clean, 4 corrected by Reed-Solomon (100 symbols), 0 uncorrectable into " + base + "_2.cadu"});
        EXPECT_TRUE(test_support::readFile(base + "_2.cadu") == shipped + shipped) << "the file the later run names holds its frames";
        EXPECT_EQ(later.output.find("Replacing"), std::string::npos) << later.output;
    }
} // namespace

TEST_F(MainRoad, WritesThatFailEndTheRunNamingTheFile)
{
    const std::string cadu = out + "/" + PIPELINE + ".cadu";

    // A file size limit fails the writes of a real file as a full disk does (see
    // support/full_disk.h): 8 KiB, below the frames. The user database is made first.
    ASSERT_EQ(shell(pipelineLine(wav)).status, 0);
    fs::remove(cadu);
    ProgramResult r = shell(test_support::underFileSizeLimit(8, pipelineLine(wav)));
    expect(r, {1, "Could not write " + cadu + ": File too large (what was written is kept in " + cadu + ".part)"});
    EXPECT_EQ(r.output.find("Decoded 24 frames"), std::string::npos) << "a failed write must not be reported as done";
    EXPECT_FALSE(fs::exists(cadu));
    fs::remove(cadu + ".part");

    // Above what the user database takes, below the soft symbols.
    r = shell(test_support::underFileSizeLimit(128, "\"$T\" module psk_demod " + shellQuote(wav) + " " + shellQuote(home.path + "/m") +
                                                        " --samplerate 1e6 --baseband_format cs16 --constellation qpsk --symbolrate 400000 --rrc_alpha 0.5 --pll_bw 0.004"));
    expect(r, {1, "Could not write " + home.path + "/m.soft: File too large (what was written is kept in " + home.path + "/m.soft.part)"});
    EXPECT_FALSE(fs::exists(home.path + "/m.soft"));
    EXPECT_GT(fs::file_size(home.path + "/m.soft.part"), 0u) << "symbols written before the disk filled are not thrown away";
}

// A link planted where the frames' partial file goes is not followed: the file it leads to
// stays as it was, and the frames' name holds the frames, not the link.
TEST_F(MainRoad, ALinkPlantedAtThePartialNameIsNotFollowed)
{
    const std::string cadu = out + "/" + PIPELINE + ".cadu", victim = home.path + "/victim";
    fs::create_directories(out);
    test_support::writeFile(victim, "the user's own bytes");
    fs::create_symlink(victim, cadu + ".part");
    ProgramResult r = shell(pipelineLine(wav));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(framesAreTheShippedOnes(out));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(cadu)));
    EXPECT_EQ(test_support::readFile(victim), "the user's own bytes");
    EXPECT_TRUE(fs::is_symlink(cadu + ".part"));
}

// Whatever holds the frames' partial name (a folder, a named pipe, a socket) is somebody's
// own: the frames are decoded through a partial file of their own and take their name, the
// run succeeds, and what was there stays as it was.
TEST_F(MainRoad, WhateverHoldsThePartialNameIsPassedBy)
{
    const std::string cadu = out + "/" + PIPELINE + ".cadu", partial = cadu + ".part";
    const std::vector<std::pair<const char *, std::function<void()>>> cases = {
        {"a folder", [&] { test_support::writeFile(partial + "/inside", "the user's own"); }},
        {"a named pipe", [&] { ASSERT_EQ(mkfifo(partial.c_str(), 0600), 0); }},
        {"a socket", [&] { ASSERT_TRUE(test_support::socketAt(partial)); }},
    };
    for (const auto &[what, plant] : cases)
    {
        SCOPED_TRACE(what);
        fs::remove_all(out);
        fs::create_directories(out);
        plant();
        const fs::file_type planted = fs::symlink_status(partial).type();
        const ProgramResult r = shell(pipelineLine(wav));
        expect(r, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable into " + cadu});
        EXPECT_TRUE(framesAreTheShippedOnes(out));
        EXPECT_EQ(fs::symlink_status(partial).type(), planted);
        if (planted == fs::file_type::directory)
            EXPECT_EQ(test_support::readFile(partial + "/inside"), "the user's own");
    }
}

TEST_F(MainRoad, FullTmpfsWhereOneCanBeMounted)
{
    std::string small = home.path + "/small";
    fs::create_directories(small);
    if (mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "no tmpfs can be mounted here";
    out = small;
    ProgramResult r = shell(pipelineLine(wav));
    umount(small.c_str());
    expect(r, {1, "Could not write " + small + "/" + PIPELINE + ".cadu: No space left on device"});
}

TEST_F(MainRoad, LegacyRecordEndsWithAnErrorWhenItsWritesFail)
{
    std::string input = home.path + "/in.cf32";
    test_support::writeFile(input, std::string(8 * 20000, '\0'));
    // A file size limit fails the writes as a full disk does (a file planted under the name
    // would be kept, the recording going to rec_2.cf32).
    ProgramResult r = shell("trap '' XFSZ; ulimit -f 128; \"$T\" legacy record " + shellQuote(home.path + "/rec") + " --source file --file_path " +
                            shellQuote(input) + " --baseband_type cf32 --samplerate 100000 --frequency 137.1e6 --baseband_format cf32 --timeout 3");
    expect(r, {1, "Recording failed: Could not write " + home.path + "/rec.cf32: File too large"});
}

TEST_F(MainRoad, ResultsTakeTheirNameOnlyWhenComplete)
{
    ProgramResult first = shell(pipelineLine(wav));
    ASSERT_EQ(first.status, 0) << first.output;
    EXPECT_TRUE(framesAreTheShippedOnes(out));
    EXPECT_FALSE(fs::exists(out + "/" + PIPELINE + ".cadu.part"));
    EXPECT_EQ(first.output.find("Replacing"), std::string::npos) << first.output;

    ProgramResult second = shell(pipelineLine(wav));
    expect(second, {0, "Replacing " + out + "/" + PIPELINE + ".cadu, the result of an earlier run"});
    EXPECT_TRUE(framesAreTheShippedOnes(out));
}

// A folder under the result's name is somebody's own, as a named pipe there is: every frame
// is decoded into the next free name, which the log names with the reason, and the run
// succeeds, the folder as it was.
TEST_F(MainRoad, AFolderUnderTheResultsNameIsKeptAndTheRunSucceeds)
{
    const std::string base = out + "/" + PIPELINE;
    fs::create_directories(base + ".cadu");
    test_support::writeFile(base + ".cadu/kept", "the user's own");
    const ProgramResult r = shell(pipelineLine(wav));
    expect(r, {0, base + ".cadu is a folder, not a file, and is kept: this run's result is " + base + "_2.cadu"});
    expect(r, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable into " + base + "_2.cadu"});
    EXPECT_TRUE(test_support::readFile(base + "_2.cadu") == test_support::readFile(frames));
    EXPECT_EQ(test_support::readFile(base + ".cadu/kept"), "the user's own");
    EXPECT_FALSE(fs::exists(base + ".cadu.part"));
}

// Recordings through pipes and named pipes, folders, ZIQ files, cut headers and recordings cut
// short: one test per kind of input, each case of a kind in turn.
class PipesFifosAndBrokenRecordings : public MainRoad, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(PipesFifosAndBrokenRecordings, AreReadOrRefusedAlike)
{
    std::string raw = home.path + "/demo.raw";
    test_support::writeFile(raw, rawSamples());
    // A named pipe of its own for each case, as they run at once.
    const std::string fifo_wav = home.path + "/fifo_wav", fifo_cut30 = home.path + "/fifo_cut30", fifo_avi = home.path + "/fifo_avi",
                      fifo_rf64 = home.path + "/fifo_rf64";
    for (const std::string &f : {fifo_wav, fifo_cut30, fifo_avi, fifo_rf64})
        ASSERT_EQ(mkfifo(f.c_str(), 0600), 0);
    auto toFifo = [&](const std::string &writer, const std::string &pipe, const std::string &flags) {
        return writer + " > " + shellQuote(pipe) + " & " + pipelineLine(pipe, flags);
    };

    std::string size0 = home.path + "/size0.wav";
    std::string bytes = test_support::readFile(wav);
    bytes.replace(40, 4, std::string(4, '\0')); // a writer that never came back to the size
    test_support::writeFile(size0, bytes);

    std::string named_by_extension = home.path + "/pass.cs16";
    test_support::writeFile(named_by_extension, rawSamples());

    const std::string flags = "--samplerate 1e6 --baseband_format cs16", wav_flags = "--samplerate 1e6 --baseband_format wav";
    std::string cut8 = home.path + "/cut8.wav", empty = home.path + "/empty.wav";
    test_support::writeFile(cut8, bytes.substr(0, 8));
    test_support::writeFile(empty, "");
    const auto never_ended = ziqOfOtherRecorder("never-ended.ziq", 0);
    std::string cut30 = home.path + "/cut30.wav";
    test_support::writeFile(cut30, bytes.substr(0, 30));
    // A RIFF file of another form, holding the shipped samples after its 12 bytes.
    std::string avi = home.path + "/demo.avi";
    test_support::writeFile(avi, "RIFF" + std::string("\x04\0\0\0", 4) + "AVI " + rawSamples());
    const std::string not_wave = ": RIFF file is not a WAVE file";

    // Recordings cut short: their headers state all the shipped samples, they hold the first
    // half. RF64 states its size in its ds64 chunk.
    const std::string samples = rawSamples();
    const size_t held = samples.size() / 8 * 4;
    const std::string stated_words = " bytes of samples where its WAV header states " + std::to_string(samples.size()) + ": its last samples are missing";
    const std::string cut_wav = home.path + "/cut.wav";
    test_support::writeFile(cut_wav, test_support::readFile(wav).substr(0, 44 + held));
    auto le = [](uint64_t v, int n) { return std::string((const char *)&v, n); };
    const std::string rf64_header = "RF64" + le(0xFFFFFFFF, 4) + "WAVE" + "ds64" + le(28, 4) + le(72 + samples.size(), 8) + le(samples.size(), 8) +
                                    le(samples.size() / 4, 8) + le(0, 4) + test_support::readFile(wav).substr(12, 24) + "data" + le(0xFFFFFFFF, 4);
    const std::string cut_rf64 = home.path + "/cut_rf64.wav";
    test_support::writeFile(cut_rf64, rf64_header + samples.substr(0, held));
    struct Case
    {
        std::string name;
        std::string line;
        Expectation expected;
        bool once = false; // the message is said once only
    };
    const std::map<std::string, std::vector<Case>> kinds = {
        {"PipesAndFolders",
         {
            {"raw samples on a pipe", "cat " + shellQuote(raw) + " | " + pipelineLine("/dev/stdin", flags), {0, "Decoded 24 frames", true}},
            {"a WAV on a pipe", "cat " + shellQuote(wav) + " | " + pipelineLine("/dev/stdin", flags), {0, "Decoded 24 frames", true}},
            {"a pipe without its rate", "cat " + shellQuote(raw) + " | " + pipelineLine("/dev/stdin"),
             {1, "Samplerate parameter must be present! /dev/stdin is a pipe or a device, whose header cannot be looked at; give --samplerate"}},
            {"a pipe without its format", "cat " + shellQuote(raw) + " | " + pipelineLine("/dev/stdin", "--samplerate 1e6"),
             {1, "Baseband format parameter must be present! /dev/stdin is a pipe or a device"}},
            {"a named pipe", toFifo("cat " + shellQuote(wav), fifo_wav, flags), {0, "Decoded 24 frames", true}},
            {"a directory", pipelineLine(home.path), {1, "Samplerate parameter must be present! " + home.path + " is a directory, not a recording"}},
            {"a directory with its rate and format", pipelineLine(home.path, flags), {1, home.path + " is a directory, not a recording"}},
         }},
        {"Ziq",
         {
            {"a compressed ZIQ", pipelineLine(ziqOfTheRecording("good.ziq", -1)), {0, "Decoded 24 frames", true}},
            {"a ZIQ corrupt from the start", pipelineLine(ziqOfTheRecording("start.ziq", 0)),
             {1, "Cannot read baseband " + home.path + "/start.ziq : ZIQ decompression failed"}},
            {"a ZIQ corrupt in the middle", pipelineLine(ziqOfTheRecording("middle.ziq", 0.5)),
             {1, "The recording " + home.path + "/middle.ziq is damaged: the checksum of the compressed frame from byte 22 to byte"}},
            // A recorder that never ends its frame: every sample is there, the end cannot be
            // told from that of a recorder killed, and that is all there is to say.
            {"a ZIQ flushed but never ended", pipelineLine(never_ended.first),
             {0, "The recording " + never_ended.first + " stops at byte " + std::to_string(never_ended.second[0]) +
                     " without the end of its compressed stream: its last samples may be missing",
              true}},
         }},
        {"CutHeaders",
         {
            // A WAV header cut short is refused through a pipe as from its file, in the same
            // words; an empty input declared WAV too.
            {"a WAV cut inside its first 12 bytes, on a pipe", "head -c 8 " + shellQuote(wav) + " | " + pipelineLine("/dev/stdin", wav_flags),
             {1, "Cannot read baseband /dev/stdin : Unusable WAV header in /dev/stdin: File is too short for a WAV header"}},
            {"the same bytes as a file", pipelineLine(cut8, wav_flags), {1, "Unusable WAV header in " + cut8 + ": File is too short for a WAV header"}},
            {"a WAV cut inside its format chunk, on a named pipe", toFifo("head -c 30 " + shellQuote(wav), fifo_cut30, wav_flags),
             {1, "Unusable WAV header in " + fifo_cut30 + ": WAV chunk runs past the end of the file"}},
            {"an empty pipe declared WAV", ": | " + pipelineLine("/dev/stdin", wav_flags), {1, "Unusable WAV header in /dev/stdin: File is too short for a WAV header"}},
            {"an empty file declared WAV", pipelineLine(empty, wav_flags), {1, "Unusable WAV header in " + empty + ": File is too short for a WAV header"}},
            {"the same bytes as the named pipe, as a file", pipelineLine(cut30, wav_flags), {1, "Unusable WAV header in " + cut30 + ": WAV chunk runs past the end of the file"}},
            {"the same bytes as a file, not declared", pipelineLine(cut30, flags), {1, "Unusable WAV header in " + cut30 + ": WAV chunk runs past the end of the file"}},
            // A RIFF file that is no WAVE is refused by its header, never decoded as samples.
            {"a RIFF file of another form", pipelineLine(avi, flags), {1, "Unusable WAV header in " + avi + not_wave}},
            {"the same bytes on a pipe", "cat " + shellQuote(avi) + " | " + pipelineLine("/dev/stdin", flags), {1, "Unusable WAV header in /dev/stdin" + not_wave}},
            {"the same bytes on a named pipe", toFifo("cat " + shellQuote(avi), fifo_avi, flags), {1, "Unusable WAV header in " + fifo_avi + not_wave}},
         }},
        {"CutShort",
         {
            // Cut short after its header: what is there is decoded, with a word, once, whether
            // the file tells at once or the stream only at its end.
            {"a WAV cut short", pipelineLine(cut_wav), {0, "The recording " + cut_wav + " holds " + std::to_string(held) + stated_words}, true},
            {"a WAV cut short, on a pipe", "cat " + shellQuote(cut_wav) + " | " + pipelineLine("/dev/stdin", flags),
             {0, "The recording /dev/stdin holds " + std::to_string(held) + stated_words}, true},
            {"an RF64 cut short", pipelineLine(cut_rf64),
             {0, "The recording " + cut_rf64 + " holds " + std::to_string(held) + " bytes of samples where its RF64 header states " + std::to_string(samples.size())},
             true},
            {"an RF64 cut short, on a named pipe", toFifo("cat " + shellQuote(cut_rf64), fifo_rf64, flags),
             {0, "The recording " + fifo_rf64 + " holds " + std::to_string(held) + " bytes of samples where its RF64 header states " + std::to_string(samples.size())},
             true},
         }},
        {"SizesAndNames",
         {
            {"a WAV whose data size is 0", pipelineLine(size0), {0, "Decoded 24 frames", true}},
            {"a raw file named by its format", pipelineLine(named_by_extension, "--samplerate 1e6"), {0, "Decoded 24 frames", true}},
            {"a raw file named by nothing", pipelineLine(raw, "--samplerate 1e6"),
             {1, "Baseband format parameter must be present! " + raw + " has no WAV, RF64 or ZIQ header and its name does not say"}},
         }},
    };
    const std::vector<Case> &cases = kinds.at(GetParam());
    std::vector<std::string> lines, outputs;
    for (const Case &c : cases)
        lines.push_back("timeout 60 bash -c " + shellQuote(c.line));
    const std::vector<ProgramResult> results = shellTogether(lines, outputs);
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.name);
        expect(r, c.expected);
        if (c.expected.frames_whole)
        {
            EXPECT_TRUE(framesAreTheShippedOnes(outputs[i])) << r.output;
        }
        if (c.expected.status == 0)
        {
            EXPECT_EQ(r.output.find("is damaged"), std::string::npos) << r.output;
        }
        if (c.once)
        {
            EXPECT_EQ(r.output.find(c.expected.message), r.output.rfind(c.expected.message)) << r.output;
        }
        // A file says what a pipe says, every line naming the recording.
        EXPECT_EQ(r.output.find("WAV header: "), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("RF64 header: "), std::string::npos) << r.output;
        // Whole recordings hold what their headers state.
        if (c.expected.frames_whole)
        {
            EXPECT_EQ(r.output.find("its last samples are missing"), std::string::npos) << r.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(MainRoad, PipesFifosAndBrokenRecordings, ::testing::Values("PipesAndFolders", "Ziq", "CutHeaders", "CutShort", "SizesAndNames"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

// ZIQ files of other recorders and tools: a frame never ended, read from a pipe, a stream of
// several frames, and a `pzstd -3` stream with skippable frames (notes, which hold no samples)
// of 1, 39 and 50 MiB before and between its frames and of 1 MiB after the last, from the file
// and through a pipe: each plays whole. Before, a skippable frame over 40 MiB ended the
// reading before it, with status 0.
TEST_F(MainRoad, ZiqFilesOfOtherRecordersPlayWhole)
{
    const auto never_ended = ziqOfOtherRecorder("never-ended.ziq", 0);
    const auto four_frames = ziqOfOtherRecorder("four.ziq", 4);
    constexpr uint32_t MIB = 1 << 20;
    const auto notes = ziqWithSkippableFrames(home.path, "notes.ziq", rawSamples(), {MIB, 39 * MIB, 50 * MIB, MIB});
    struct Case
    {
        std::string name;
        std::string line;
        std::string words;
    };
    const std::vector<Case> cases = {
        {"flushed but never ended, on a pipe", "cat " + shellQuote(never_ended.first) + " | " + pipelineLine("/dev/stdin", "--samplerate 1e6 --baseband_format ziq"),
         "The recording /dev/stdin stops at byte " + std::to_string(never_ended.second[0]) +
             " without the end of its compressed stream: its last samples may be missing"},
        {"four frames", pipelineLine(four_frames.first), "Decoded 24 frames"},
        {"skippable frames of 1, 39 and 50 MiB", pipelineLine(notes.first), "Decoded 24 frames"},
        {"skippable frames of 1, 39 and 50 MiB, on a pipe", "cat " + shellQuote(notes.first) + " | " + pipelineLine("/dev/stdin", "--samplerate 1e6 --baseband_format ziq"),
         "Decoded 24 frames"},
    };
    std::vector<std::string> lines, outputs;
    for (const Case &c : cases)
        lines.push_back("timeout 60 bash -c " + shellQuote(c.line));
    const std::vector<ProgramResult> results = shellTogether(lines, outputs);
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.name);
        expect(r, {0, c.words});
        EXPECT_TRUE(framesAreTheShippedOnes(outputs[i])) << r.output;
        EXPECT_EQ(r.output.find("is damaged"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("(W) The recording"), r.output.rfind("(W) The recording")) << "one warning: " << r.output;
        if (c.words.rfind("Decoded", 0) == 0)
            EXPECT_EQ(r.output.find("(W) The recording"), std::string::npos) << r.output;
    }
}

// A recording damaged part way: one test per place of the damage, each case in turn.
class ARecordingDamagedPartWay : public MainRoad, public ::testing::WithParamInterface<std::string>
{
};

TEST_P(ARecordingDamagedPartWay, KeepsItsResultsAndFails)
{
    const std::string whole = ziqOfTheRecording("whole.ziq", -1);
    const uint64_t half = fs::file_size(whole) / 2;
    const std::string cut = home.path + "/cut.ziq"; // a recorder killed half way
    ASSERT_EQ(shell("head -c " + std::to_string(half) + " " + shellQuote(whole) + " > " + shellQuote(cut)).status, 0);
    const std::string damaged = ziqOfTheRecording("damaged.ziq", 0.5);
    // Another tool's file of two frames, bytes of the first one spoilt a quarter of the way in.
    const auto two = ziqOfOtherRecorder("two.ziq", 2);
    std::string bytes = test_support::readFile(two.first);
    for (size_t i = two.second[0] / 2; i < two.second[0] / 2 + 64; i++)
        bytes[i] ^= 0x55;
    test_support::writeFile(two.first, bytes);
    // Another tool's file of eight frames, the fourth (from byte eight.second[2]) damaged where
    // its end cannot be found from it: its magic number, its descriptor, a bit of its first
    // block header. Reading resumes with the fifth.
    auto eightDamagedAt = [&](const std::string &name, size_t at, uint8_t x) {
        const auto eight = ziqOfOtherRecorder(name, 8);
        std::string b = test_support::readFile(eight.first);
        b[eight.second[2] + at] ^= x;
        test_support::writeFile(eight.first, b);
        return std::make_pair(eight.first, "whose end could not be found: reading resumed at byte " + std::to_string(eight.second[3]));
    };
    const auto whole_eight = ziqOfOtherRecorder("eight.ziq", 8);
    const std::string fourth = std::to_string(whole_eight.second[2]);
    // Its first block header follows the frame header.
    const std::string first_block =
        std::to_string(whole_eight.second[2] + test_support::zstdFrameHeaderLength(test_support::readFile(whole_eight.first).substr(whole_eight.second[2])));
    const auto block = eightDamagedAt("block.ziq", 10, 0x40), magic = eightDamagedAt("magic.ziq", 0, 0x01), descriptor = eightDamagedAt("descriptor.ziq", 4, 0xC0);
    const std::string all = test_support::readFile(frames);
    // pzstd's three frames with 50 MiB of notes after the first; the second's magic number
    // spoilt, the third 41 MiB further on.
    const auto notes = ziqWithSkippableFrames(home.path, "after_notes.ziq", rawSamples(), {0, 50 << 20, 0, 0});
    const std::string after_notes = notes.first;
    const uint64_t after_notes_damage = notes.second.frame_start[1];
    {
        std::string rest = test_support::readFile(after_notes).substr(after_notes_damage);
        rest[0] ^= 0x01;
        fs::resize_file(after_notes, after_notes_damage);
        std::ofstream(after_notes, std::ios::binary | std::ios::app) << rest.substr(0, notes.second.frame_end[1] - after_notes_damage);
        fs::resize_file(after_notes, notes.second.frame_end[1] + (41 << 20));
        std::ofstream(after_notes, std::ios::binary | std::ios::app) << rest.substr(notes.second.frame_end[1] - after_notes_damage);
    }

    enum Kept
    {
        FIRST_ONES, // the frames before the damage, not all
        ALL,        // every frame was decoded, however far the damage reaches
        LAST_ONES,  // the frames after the damage too
    };
    struct Case
    {
        std::string name;
        std::string input;
        int status;
        std::string words; // after "The recording <input> "
        Kept kept;
        std::string also = ""; // further on in the same line
    };
    // The cases of each test, by where the damage lies.
    const std::map<std::string, std::vector<Case>> kinds = {
        {"CutOrFailingAChecksum",
         {
            // Whether its recorder was killed or never meant to end the stream: what is there is
            // kept and the run succeeds, with a word about the end.
            {"cut short", cut, 0, "stops at byte " + std::to_string(half) + " without the end of its compressed stream: its last samples may be missing", FIRST_ONES},
            // zstd checks its one frame at its end: everything was decoded, nothing is known good.
            {"failing its checksum", damaged, 1,
             "is damaged: the checksum of the compressed frame from byte 22 to byte " + std::to_string(fs::file_size(damaged)) +
                 " failed: any of the samples it holds may be wrong",
             ALL},
            {"the first of two frames failing its checksum", two.first, 1,
             "is damaged: the checksum of the compressed frame from byte 22 to byte " + std::to_string(two.second[0]) + " failed: any of the samples it holds may be wrong",
             LAST_ONES},
         }},
        {"AfterASkippableFrame",
         {
            // Damage past a skippable frame of 50 MiB, the rest of the recording 41 MiB of zeros
            // after it: the search for the next frame ends 40 MiB after the skippable one.
            {"the frame after a skippable frame of 50 MiB, then 41 MiB of zeros", after_notes, 1,
             "is damaged: ZIQ decompression failed (Unknown frame descriptor) in the header of the compressed frame from byte " + std::to_string(after_notes_damage) +
                 ", whose end could not be found: nothing in the 41943040 bytes after byte " + std::to_string(after_notes_damage) + " gives a sample",
             FIRST_ONES},
         }},
        {"AFrameOfEight",
         {
            {"a block header of the fourth of eight frames", block.first, 1,
             "is damaged: ZIQ decompression failed (Data corruption detected) in the block from byte " + first_block +
                 " of the compressed frame from byte " + fourth,
             LAST_ONES, block.second},
            {"the magic number of the fourth of eight frames", magic.first, 1,
             "is damaged: ZIQ decompression failed (Unknown frame descriptor) in the header of the compressed frame from byte " + fourth, LAST_ONES, magic.second},
            {"the descriptor of the fourth of eight frames", descriptor.first, 1, "is damaged: ZIQ decompression failed (", LAST_ONES,
             "of the compressed frame from byte " + fourth + ", " + descriptor.second},
         }},
    };
    const std::vector<Case> &cases = kinds.at(GetParam());
    // Every case's pipeline run and the module command alone on it (which reads no header: it
    // is told the rate and format), all at once. A stream damaged all through is met the same
    // way by both: once is enough there.
    std::string psk;
    for (const std::string &flag : PSK_FLAGS)
        psk += " " + flag;
    std::vector<std::string> lines;
    std::vector<size_t> module_line(cases.size(), 0); // 0: none
    for (const Case &c : cases)
        lines.push_back(pipelineLine(c.input));
    for (size_t i = 0; i < cases.size(); i++)
        if (cases[i].kept != ALL)
        {
            module_line[i] = lines.size();
            lines.push_back("\"$T\" module psk_demod " + shellQuote(cases[i].input) + " \"$OUT/part\" --samplerate 1000000 --baseband_format ziq" + psk);
        }
    // Cut before its first sample: nothing to decode, refused as an empty raw recording is,
    // saying so.
    const std::string empty = home.path + "/empty.ziq";
    if (GetParam() == "CutOrFailingAChecksum")
    {
        ASSERT_EQ(shell("head -c 22 " + shellQuote(whole) + " > " + shellQuote(empty)).status, 0);
        lines.push_back(pipelineLine(empty));
    }
    std::vector<std::string> outputs;
    const std::vector<ProgramResult> results = shellTogether(lines, outputs);
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.name);
        const std::string words = "The recording " + c.input + " " + c.words;
        expect(r, {c.status, words});
        if (!c.also.empty())
        {
            const size_t at = r.output.find(words);
            ASSERT_NE(at, std::string::npos) << r.output;
            EXPECT_NE(r.output.substr(at, r.output.find('\n', at) - at).find(c.also), std::string::npos) << r.output;
        }
        // The frames before the damage are there, as the decoder wrote them.
        std::string got = test_support::readFile(outputs[i] + "/" + PIPELINE + ".cadu");
        // Bytes made up by zstd at the damage may spoil the frames around it; the first ones are whole.
        ASSERT_GE(got.size(), 1024u) << r.output;
        EXPECT_EQ(all.compare(0, 1024, got, 0, 1024), 0) << "the first frame kept is the first one sent";
        if (c.kept == LAST_ONES)
        {
            // The second frame is decoded as sent: the last eight of the 24 frames are whole.
            ASSERT_GE(got.size(), 8u * 1024) << r.output;
            EXPECT_EQ(all.compare(all.size() - 8 * 1024, 8 * 1024, got, got.size() - 8 * 1024, 8 * 1024), 0) << r.output;
        }
        if (c.kept == ALL)
        {
            EXPECT_EQ(got.size(), all.size()) << r.output;
            continue;
        }
        if (c.kept == FIRST_ONES)
        {
            EXPECT_LT(got.size(), all.size()) << r.output;
        }
        // The module command alone: its soft symbols are kept, its status and words the same.
        const ProgramResult &m = results[module_line[i]];
        expect(m, {c.status, words});
        EXPECT_GT(test_support::readFile(outputs[module_line[i]] + "/part.soft").size(), 0u) << m.output;
    }
    if (GetParam() == "CutOrFailingAChecksum")
        expect(results.back(), {1, empty + " holds no samples: its ZIQ header is followed by none"});
}

INSTANTIATE_TEST_SUITE_P(MainRoad, ARecordingDamagedPartWay, ::testing::Values("CutOrFailingAChecksum", "AfterASkippableFrame", "AFrameOfEight"),
                         [](const ::testing::TestParamInfo<std::string> &info) { return info.param; });

TEST_F(MainRoad, BadParametersAreNamed)
{
    std::vector<std::string> psk = {"module", "psk_demod", wav, home.path + "/m", "--samplerate", "1e6", "--baseband_format", "cs16"};
    auto with = [&](std::vector<std::string> base, std::vector<std::string> flags) {
        base.insert(base.end(), flags.begin(), flags.end());
        return base;
    };
    struct Case
    {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"pipeline", PIPELINE, "baseband", wav, out, "--samplerate", "abc"}, "Parameter samplerate must be a whole number from 1 to 100000000000, not \"abc\""},
        {{"pipeline", PIPELINE, "baseband", wav, out, "--samplerate", "1e30"}, "Parameter samplerate must be a whole number from 1 to 100000000000, not 1e+30"},
        {with(psk, {"--constellation", "qpsk", "--symbolrate", "400000", "--rrc_alpha", "5", "--pll_bw", "0.004"}), "Parameter rrc_alpha must be a number from 0 to 1, not 5"},
        {with(psk, {"--constellation", "qpsk", "--symbolrate", "400000", "--rrc_alpha", "0.5", "--pll_bw", "1e9"}), "Parameter pll_bw must be a number from 0 to 1, not 1000000000"},
        {with(psk, {"--constellation", "qpsk", "--symbolrate", "400000", "--rrc_alpha", "0.5", "--pll_bw", "0.004", "--min_sps", "3", "--max_sps", "2"}),
         "Parameter max_sps (2) must not be below min_sps (3)"},
        {with(psk, {"--constellation", "qpsk", "--symbolrate", "fast", "--rrc_alpha", "0.5", "--pll_bw", "0.004"}),
         "Parameter symbolrate must be a whole number from -2147483648 to 2147483647, not \"fast\""},
        {{"module", "psk_demod", wav, home.path + "/m"}, "Samplerate parameter must be present! " + wav + " has a header saying 1000000 samples per second, cs16"},
        {{"module", "ccsds_conv_concat_decoder", wav, home.path + "/m"}, "Parameter constellation must be given"},
        {{"module", "ccsds_conv_concat_decoder", wav, home.path + "/m", "--constellation", "qpsk", "--cadu_size", "8192", "--viterbi_outsync_after", "20",
          "--viterbi_ber_thresold", "0.3", "--rs_i", "4", "--rs_type", "rs223", "--asm", "xyz"},
         "asm must be a 32-bit hexadecimal word (1ACFFC1D), not xyz"},
        {{"module", "network_server", "", "", "--pkt_size", "8", "--server_address", "127.0.0.1", "--server_port", "port"},
         "Parameter server_port must be a whole number from -2147483648 to 2147483647, not \"port\""},
        {{"module", "xrit_goesrecv_publisher", wav, home.path + "/m", "--address", "127.1", "--nanomsg_port", "any"},
         "Parameter nanomsg_port must be a whole number from -2147483648 to 2147483647, not \"any\""},
        // A module that reads a parameter straight from the JSON: the one of the wrong kind is named.
        {{"module", "xfsk_burst_demod", wav, home.path + "/m", "--samplerate", "1e6", "--symbolrate", "1000", "--fsk_deviation", "5k"},
         "Module xfsk_burst_demod : a parameter is missing or not of the kind it needs: fsk_deviation must be a number, not \"5k\""},
        {{"pipeline", PIPELINE, "baseband", wav, out, "--enable_doppler", "--satellite_frequency", "1.7GHz", "--satellite_norad", "25338"},
         "Parameter satellite_frequency must be a number, not \"1.7GHz\""},
        // The client receives until a live pipeline stops it: on a file it would end at once.
        {{"module", "network_client", wav, home.path + "/m", "--client_mode", "udp_listen", "--pkt_size", "8", "--server_port", "5000"},
         "The network client (client_mode udp_listen) needs a live pipeline"},
        {{"pipeline", "no_such_pipeline", "baseband", wav, out}, "Unknown pipeline: no_such_pipeline\nKnown: " + PIPELINE},
        {{"module", "no_such_module", wav, out}, "Unknown module: no_such_module\nKnown: psk_demod, "},
    };
    // Independent runs, so several at a time.
    const std::vector<ProgramResult> results = test_support::runTogether(cases.size(), [&](size_t i) { return run(cases[i].args); });
    for (size_t i = 0; i < cases.size(); i++)
    {
        SCOPED_TRACE(cases[i].args[1]);
        expect(results[i], {1, cases[i].message});
    }
}

// A count given with a fraction ran with the fraction dropped: 31.5 taps were 31, port
// 8888.5 was 8888. Refused naming the parameter, from the command line and from a pipeline's
// own definition; a whole number written with a point or an exponent is taken.
TEST_F(MainRoad, AFractionalCountIsRefusedNamingIt)
{
    std::string config = home.path + "/.config/tessary";
    fs::create_directories(config);
    nlohmann::ordered_json shipped = nlohmann::ordered_json::parse(test_support::readFile(std::string(TESSARY_SOURCE_DIR) + "/resources/pipelines/ccsds_generic.json"), nullptr, true, true);
    nlohmann::ordered_json mine = shipped[PIPELINE];
    mine["name"] = "Fractional taps";
    mine["work"]["soft"]["parameters"]["rrc_taps"] = 31.5;
    nlohmann::ordered_json file;
    file["fractional_taps"] = mine;
    test_support::writeFile(config + "/pipelines.json", file.dump());

    const std::string taps = "Parameter rrc_taps must be a whole number from -2147483648 to 2147483647, not ";
    std::vector<std::string> psk = {"module", "psk_demod", wav, home.path + "/m", "--samplerate", "1e6", "--baseband_format", "cs16"};
    psk.insert(psk.end(), PSK_FLAGS.begin(), PSK_FLAGS.end());
    auto with = [](std::vector<std::string> base, std::vector<std::string> flags) {
        base.insert(base.end(), flags.begin(), flags.end());
        return base;
    };
    const std::string done = "Decoded 24 frames, 22 clean";
    struct Case
    {
        std::vector<std::string> args;
        Expectation e;
    };
    const std::vector<Case> cases = {
        // The legacy command takes any parameter of the pipeline's modules.
        {{"legacy", PIPELINE, "baseband", wav, out, "--rrc_taps", "31.5"}, {1, taps + "31.5"}},
        {with(psk, {"--rrc_taps", "2.9"}), {1, taps + "2.9"}},
        {{"pipeline", PIPELINE, "baseband", wav, out, "--samplerate", "1000000.5"}, {1, "Parameter samplerate must be a whole number from 1 to 100000000000, not 1000000.5"}},
        {{"pipeline", PIPELINE, "baseband", wav, out, "--viterbi_outsync_after", "1.5"},
         {1, "Parameter viterbi_outsync_after must be a whole number from 0 to 2147483647, not 1.5"}},
        {{"module", "network_server", "", "", "--pkt_size", "8", "--server_address", "127.0.0.1", "--server_port", "8888.5"},
         {1, "Parameter server_port must be a whole number from -2147483648 to 2147483647, not 8888.5"}},
        {{"pipeline", "fractional_taps", "baseband", wav, out}, {1, taps + "31.5"}},
        // Whole numbers, however written.
        {{"legacy", PIPELINE, "baseband", wav, out, "--rrc_taps", "31.0"}, {0, done}},
        {{"legacy", PIPELINE, "baseband", wav, out, "--rrc_taps", "1e3"}, {0, done}},
        {{"pipeline", PIPELINE, "baseband", wav, out, "--symbolrate", "400000.0", "--samplerate", "1e6"}, {0, done}},
    };
    // All at once, each into a results folder of its own.
    const std::vector<ProgramResult> results = test_support::runTogether(cases.size(), [&](size_t i) { return run(intoOwnFolder(cases[i].args, i)); });
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.args[1] + " " + c.args.back());
        expect(r, c.e);
        if (c.e.status == 0)
            EXPECT_EQ(r.output.find("whole number"), std::string::npos) << r.output;
    }
}

// A count given as true or false on the command line: 1 or 0 to the modules that always read
// their counts as numbers (one LDPC iteration, as the decoder says when it starts; a whole
// demodulation with freq_shift false), refused naming it by the one that never did.
TEST_F(MainRoad, ABooleanCountIsOneOrZeroWhereTheModuleTakesItSo)
{
    const std::string soft = home.path + "/soft.s8";
    test_support::writeFile(soft, std::string(8192, '\x10'));
    struct Case
    {
        std::vector<std::string> args;
        Expectation e;
    };
    const std::vector<Case> cases = {
        {{"-v", "module", "ccsds_ldpc_decoder", soft, home.path + "/l", "--constellation", "bpsk", "--ldpc_rate", "7/8", "--ldpc_iterations", "true"},
         {0, "), 1 iterations"}},
        {{"legacy", PIPELINE, "baseband", wav, out, "--freq_shift", "false"}, {0, "Decoded 24 frames, 22 clean"}},
        {{"module", "ccsds_simple_psk_decoder", soft, home.path + "/s", "--constellation", "bpsk", "--cadu_size", "true", "--rs_i", "0"},
         {1, "Parameter cadu_size must be a whole number from -2147483648 to 2147483647, not true"}},
        // A fraction stays refused where a boolean is taken.
        {{"module", "ccsds_ldpc_decoder", soft, home.path + "/f", "--constellation", "bpsk", "--ldpc_rate", "7/8", "--ldpc_iterations", "2.5"},
         {1, "Parameter ldpc_iterations must be a whole number from -2147483648 to 2147483647, not 2.5"}},
    };
    // All at once, each into a results folder of its own.
    const std::vector<ProgramResult> results = test_support::runTogether(cases.size(), [&](size_t i) { return run(intoOwnFolder(cases[i].args, i)); });
    for (size_t i = 0; i < cases.size(); i++)
    {
        SCOPED_TRACE(cases[i].args[1] + " " + cases[i].args.back());
        expect(results[i], cases[i].e);
    }
}

TEST_F(MainRoad, EveryModuleOffersItsParametersAsFlags)
{
    auto &registry = corvane::pipeline::modules_registry;
    registry.clear();
    corvane::pipeline::registerModules();
    // Every module's help at once.
    const std::vector<ProgramResult> helps = test_support::runTogether(registry.size(), [&](size_t i) { return run({"module", registry[i].id, "--help"}); });
    for (size_t i = 0; i < registry.size(); i++)
    {
        auto &entry = registry[i];
        SCOPED_TRACE(entry.id);
        ASSERT_TRUE(entry.params.is_object());
        EXPECT_TRUE(!entry.params.empty() || entry.id == "soft2hard" || entry.id == "ndsp_demod" || entry.id == "products_processor") << "a module that reads parameters describes them";
        const ProgramResult &r = helps[i];
        ASSERT_EQ(r.status, 0) << r.output;
        for (auto &[name, value] : entry.params.items())
        {
            // Each parameter with its usual value and what it is for.
            ASSERT_TRUE(value.is_object() && value.contains("value") && value.contains("description")) << name;
            const nlohmann::json &usual = value["value"];
            const std::string description = value["description"].get<std::string>();
            EXPECT_FALSE(description.empty()) << name;
            EXPECT_NE(r.output.find("--" + name + " TEXT=" + (usual.is_string() ? usual.get<std::string>() : usual.dump())), std::string::npos) << name << "\n" << r.output;
            EXPECT_NE(r.output.find(description.substr(0, 30)), std::string::npos) << name << "\n" << r.output;
        }
        EXPECT_NE(r.output.find("are not applied"), std::string::npos) << r.output;
    }
    registry.clear();
}

TEST_F(MainRoad, ModulesRunOneByOneOnTheShippedRecording)
{
    std::vector<std::string> demod = {"module", "psk_demod", wav, home.path + "/demo", "--samplerate", "1e6", "--baseband_format", "cs16"};
    demod.insert(demod.end(), PSK_FLAGS.begin(), PSK_FLAGS.end());
    ProgramResult r = run(demod);
    ASSERT_EQ(r.status, 0) << r.output;
    std::vector<std::string> decode = {"module", "ccsds_conv_concat_decoder", home.path + "/demo.soft", home.path + "/demo"};
    decode.insert(decode.end(), DECODER_FLAGS.begin(), DECODER_FLAGS.end());
    r = run(decode);
    expect(r, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable"});
    EXPECT_TRUE(test_support::readFile(home.path + "/demo.cadu") == test_support::readFile(frames));
}

TEST_F(MainRoad, AQuietFirstRun)
{
    ProgramResult r = shell(pipelineLine(wav));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(framesAreTheShippedOnes(out));
    EXPECT_EQ(r.output.find("(C)"), std::string::npos) << r.output;
    // An update cancelled at shut-down is not a fault.
    size_t bye = r.output.find("Exiting Tessary! Bye!");
    ASSERT_NE(bye, std::string::npos);
    std::string after = r.output.substr(bye);
    EXPECT_EQ(after.find("(E)"), std::string::npos) << after;
    EXPECT_EQ(after.find("(W)"), std::string::npos) << after;

    // Without an id the commands show what they can run.
    expect(run({"pipeline"}), {0, PIPELINE});
    expect(run({"module"}), {0, "ccsds_conv_concat_decoder"});
}

TEST_F(MainRoad, EveryPipelineTakesTheBasebandParameters)
{
    // A pipeline of the user's own, declaring no parameter of its own.
    std::string config = home.path + "/.config/tessary";
    fs::create_directories(config);
    // Ordered: the steps of "work" run in the order written.
    nlohmann::ordered_json shipped = nlohmann::ordered_json::parse(test_support::readFile(std::string(TESSARY_SOURCE_DIR) + "/resources/pipelines/ccsds_generic.json"), nullptr, true, true);
    nlohmann::ordered_json mine = shipped[PIPELINE];
    mine["name"] = "My own";
    mine["parameters"] = nlohmann::ordered_json::object();
    nlohmann::ordered_json file;
    file["my_own"] = mine;
    test_support::writeFile(config + "/pipelines.json", file.dump());

    ProgramResult help = run({"pipeline", "my_own", "--help"});
    ASSERT_EQ(help.status, 0) << help.output;
    for (const char *flag : {"--samplerate", "--baseband_format", "--dc_block", "--iq_swap", "--freq_shift", "--start_timestamp"})
        EXPECT_NE(help.output.find(flag), std::string::npos) << flag << "\n" << help.output;

    std::string raw = home.path + "/demo.raw";
    test_support::writeFile(raw, rawSamples());
    ProgramResult r = run({"pipeline", "my_own", "baseband", raw, out, "--samplerate", "1e6", "--baseband_format", "cs16"});
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(test_support::readFile(out + "/my_own.cadu") == test_support::readFile(frames)) << r.output;

    // A broken file of the user's is named, not passed over.
    test_support::writeFile(config + "/pipelines.json", "{ \"my_own\": ");
    r = run({"pipeline", PIPELINE, "--help"});
    EXPECT_NE(r.output.find("Error loading user pipelines: " + config + "/pipelines.json cannot be read"), std::string::npos) << r.output;
}

TEST_F(MainRoad, AtSixMegasamplesEachFrameIsWrittenOnce)
{
    // The transmitter's script at 6 MS/s: the demodulator resamples, and the decoder meets a
    // short last buffer that must not bring the trailing frame back a second time.
    ProgramResult made = test_support::runProgram({"/usr/bin/python3", recordings + "/make_ccsds_qpsk_recording.py", "--samplerate", "6e6", "--out", home.path, "--name", "six"});
    ASSERT_EQ(made.status, 0) << made.output;
    ProgramResult r = shell(pipelineLine(home.path + "/six.wav"));
    expect(r, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable"});
    EXPECT_TRUE(test_support::readFile(out + "/" + PIPELINE + ".cadu") == test_support::readFile(home.path + "/six.cadu"));
}

// Two runs into one folder: the second commits its frames while the first is still writing
// its own. The first keeps the second's result, takes the next free name, says so, and names
// that file in its summary: each run's log names the file that holds its own frames. The first
// run reads the recording twice over through a named pipe, so the second is started once the
// first has opened its partial file, whatever the machine's speed.
TEST_F(MainRoad, TwoRunsIntoOneFolderEachNameTheirOwnResult)
{
    const std::string fifo = home.path + "/fifo", base = out + "/" + PIPELINE;
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string twice = rawSamples() + rawSamples();
    const std::string raw = home.path + "/twice.cs16";
    test_support::writeFile(raw, twice);
    fs::create_directories(out);

    // Held open for both ends, the pipe lets the first run open it and wait for samples; its
    // first samples let it get as far as its partial file.
    const size_t HEAD = 4096;
    const int hold = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    ASSERT_EQ(write(hold, twice.data(), HEAD), (ssize_t)HEAD);
    const std::string first_log = home.path + "/first.log";
    test_support::Spawned first = shellInTheBackground("timeout 60 " + pipelineLine(fifo, "--samplerate 1e6 --baseband_format cs16") + " > " + shellQuote(first_log) + " 2>&1");
    ASSERT_GT(first.pid, 0);

    const bool writing = test_support::waitUntil([&] { return fs::exists(base + ".cadu.part"); });
    ProgramResult second, fed;
    if (writing)
    {
        second = shell(pipelineLine(wav));
        // The rest of the first run's samples; once they are all in, the pipe ends.
        fed = shell("timeout 60 tail -c +" + std::to_string(HEAD + 1) + " " + shellQuote(raw) + " > " + shellQuote(fifo));
    }
    close(hold);
    int wstatus = 0;
    ASSERT_EQ(waitpid(first.pid, &wstatus, 0), first.pid);
    const ProgramResult first_run{WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, test_support::readFile(first_log)};
    ASSERT_TRUE(writing) << first_run.output;
    EXPECT_EQ(fed.status, 0);

    // The second run found the name free and holds it; the first run's partial file was in
    // use, and is not reported as a leftover.
    expect(second, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable into " + base + ".cadu"});
    EXPECT_TRUE(framesAreTheShippedOnes(out)) << "the second run's frames are where it said";
    EXPECT_EQ(second.output.find("left by a run"), std::string::npos) << second.output;

    expect(first_run, {0, base + ".cadu was written by another run while this one ran, and is kept: this run's result is " + base + "_2.cadu"});
    expect(first_run, {0, "Decoded 48 frames, 44 clean, 4 corrected by Reed-Solomon (100 symbols), 0 uncorrectable into " + base + "_2.cadu"});
    EXPECT_EQ(first_run.output.find("into " + base + ".cadu"), std::string::npos) << first_run.output;
    const std::string shipped = test_support::readFile(frames);
    EXPECT_TRUE(test_support::readFile(base + "_2.cadu") == shipped + shipped) << "the file the first run names holds its frames";
}

// A run started while another runs, whose input comes only once the other has committed its
// result, opens its own partial file when the other's result is already there: that result is
// no earlier run's, and is kept. Each run's log names the file that holds its own frames.
TEST_F(MainRoad, AResultCommittedAfterARunBeganIsKept)
{
    const std::string base = out + "/" + PIPELINE, first_fifo = home.path + "/first", second_fifo = home.path + "/second";
    ASSERT_EQ(mkfifo(first_fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(second_fifo.c_str(), 0600), 0);
    const std::string once = rawSamples();
    test_support::writeFile(home.path + "/twice.cs16", once + once);
    fs::create_directories(out);
    auto start = [&](const std::string &fifo, const std::string &log) {
        return shellInTheBackground("timeout 60 " + pipelineLine(fifo, "--samplerate 1e6 --baseband_format cs16") + " > " + shellQuote(log) + " 2>&1");
    };
    auto finish = [](pid_t pid, const std::string &log) {
        int wstatus = 0;
        const bool ended = waitpid(pid, &wstatus, 0) == pid;
        return ProgramResult{ended && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, test_support::readFile(log)};
    };

    // The first run's pipe, held open both ways, takes its first samples: the run gets as far
    // as its partial file and waits for the rest.
    const size_t HEAD = 4096;
    const int hold = open(first_fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    ASSERT_EQ(write(hold, once.data(), HEAD), (ssize_t)HEAD);
    const std::string first_log = home.path + "/first.log", second_log = home.path + "/second.log";
    test_support::Spawned first = start(first_fifo, first_log);
    ASSERT_GT(first.pid, 0);
    const bool first_writing = test_support::waitUntil([&] { return fs::exists(base + ".cadu.part"); });

    // The second run starts; its pipe has no writer yet, so it waits in the opening of its
    // input, before it opens its result.
    test_support::Spawned second = start(second_fifo, second_log);
    ASSERT_GT(second.pid, 0);
    const bool second_waiting = first_writing && test_support::waitUntil([&] { return test_support::readFile(second_log).find("Checking the 2 first modules") != std::string::npos; });

    // The first run gets the rest of its samples, ends and commits.
    ProgramResult fed;
    if (second_waiting)
        fed = shell("timeout 60 tail -c +" + std::to_string(HEAD + 1) + " " + shellQuote(home.path + "/twice.cs16") + " | head -c " +
                    std::to_string(once.size() - HEAD) + " > " + shellQuote(first_fifo));
    close(hold);
    const ProgramResult first_run = finish(first.pid, first_log);
    // Only then come the second run's samples.
    const ProgramResult fed_second = shell("timeout 60 cat " + shellQuote(home.path + "/twice.cs16") + " > " + shellQuote(second_fifo));
    const ProgramResult second_run = finish(second.pid, second_log);
    ASSERT_TRUE(first_writing) << first_run.output;
    ASSERT_TRUE(second_waiting) << second_run.output;
    EXPECT_EQ(fed.status, 0);
    EXPECT_EQ(fed_second.status, 0);

    expectTheFirstKeptAndTheLaterBeside(first_run, second_run, base, test_support::readFile(frames));
}

// The folders results usually go to: the temporary folder's file system, and tmpfs where the
// machine has one.
std::vector<std::string> resultFileSystems()
{
    std::vector<std::string> parents = {fs::temp_directory_path().string()};
    struct statfs shm;
    if (statfs("/dev/shm", &shm) == 0 && shm.f_type == TMPFS_MAGIC && access("/dev/shm", W_OK) == 0)
        parents.push_back("/dev/shm");
    return parents;
}

// A case of a shell running a command in the folder of one file system, after something else
// (see below).
struct ShellCase
{
    std::string parent; // where the fresh folder of the case is made
    std::string before; // what the shell runs before the command
    std::string label;  // of `before`, in the test's name
};

void PrintTo(const ShellCase &c, std::ostream *os) { *os << "in " << c.parent << ", " << c.label; }

class ShellCommands : public MainRoad, public ::testing::WithParamInterface<ShellCase>
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<TempDir>(GetParam().parent);
        out = folder->path + "/out";
        fs::create_directories(out);
        test_support::writeFile(twice, rawSamples() + rawSamples());
    }
    std::unique_ptr<TempDir> folder;
    const std::string twice = home.path + "/twice.cs16", shipped = test_support::readFile(frames);

    // Whether `pid` came to stop itself (kill -STOP $$), within the usual bound.
    static bool stopsItself(pid_t pid)
    {
        const std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        return test_support::waitUntil([&] {
            const std::string line = test_support::readFile(stat);
            const size_t name_end = line.rfind(')');
            return name_end != std::string::npos && line.compare(name_end, 3, ") T") == 0;
        });
    }

    // Lets the stopped `pid` go on and waits (a minute at most) for its end; its output is in
    // `log`.
    static ProgramResult resumedToItsEnd(pid_t pid, const std::string &log)
    {
        kill(pid, SIGCONT);
        int wstatus = 0;
        const bool ended = test_support::waitUntil([&] { return waitpid(pid, &wstatus, WNOHANG) == pid; }, std::chrono::seconds(60));
        if (!ended)
            kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
        return {ended && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, test_support::readFile(log)};
    }
};

// Each of `befores` ({what, label}) in each folder of resultFileSystems().
std::vector<ShellCase> shellCases(const std::vector<std::pair<std::string, std::string>> &befores)
{
    std::vector<ShellCase> cases;
    for (const std::string &parent : resultFileSystems())
        for (const auto &[before, label] : befores)
            cases.push_back({parent, before, label});
    return cases;
}

std::string shellCaseName(const ::testing::TestParamInfo<ShellCase> &info)
{
    return (info.param.parent == "/dev/shm" ? "Tmpfs" : "TempFolder") + info.param.label;
}

// A result another run commits while a command is starting is kept, whatever the process
// did before it became the command: stopped itself at once, or ran a program to its end first
// (as "mkdir -p out && exec tessary ..." does), which once made it judge from its library's
// load instead of from its start. The shell stops itself after what it runs first, so the
// other run commits while this command is started and not yet loaded.
class CommandStartingWhileAnotherCommits : public ShellCommands
{
};

TEST_P(CommandStartingWhileAnotherCommits, KeepsTheOthersResult)
{
    const std::string base = out + "/" + PIPELINE, late_log = folder->path + "/late.log";
    const std::map<std::string, std::string> env = {{"OUT", out}};
    test_support::Spawned late = shellInTheBackground(GetParam().before + "kill -STOP $$; exec " + pipelineLine(twice, "--samplerate 1e6 --baseband_format cs16") + " > " + shellQuote(late_log) + " 2>&1", env);
    ASSERT_GT(late.pid, 0);
    const bool stopped = stopsItself(late.pid);
    ProgramResult meanwhile;
    if (stopped)
        meanwhile = shell(pipelineLine(wav));
    const ProgramResult late_run = resumedToItsEnd(late.pid, late_log);
    ASSERT_TRUE(stopped) << late_run.output;

    expectTheFirstKeptAndTheLaterBeside(meanwhile, late_run, base, shipped);
    EXPECT_EQ(late_run.output.find("keeps no mark"), std::string::npos) << late_run.output;
}

INSTANTIATE_TEST_SUITE_P(MainRoad, CommandStartingWhileAnotherCommits, ::testing::ValuesIn(shellCases({{"", "StoppedAtOnce"}, {"/bin/true; ", "AfterAProgram"}, {"mkdir -p \"$OUT\" && ", "AfterMkdir"}})),
                         shellCaseName);

// A shell given "a & exec b" runs b in the process it started a from, without waiting for a:
// what a commits once b was started is kept, though b's process started a. Here the process
// first becomes a program that stops itself before it becomes the command, and a commits
// meanwhile, as it may while a busy machine loads the command. (The row "a & exec b" of the
// table beside runMarkOf, src-core/utils/result_file.cpp.)
class CommandStartedAlongsideAnotherOfItsShell : public ShellCommands
{
};

TEST_P(CommandStartedAlongsideAnotherOfItsShell, KeepsWhatTheOtherCommitsWhileItStarts)
{
    const std::string base = out + "/" + PIPELINE, go = folder->path + "/go", done = folder->path + "/done";
    const std::string late_log = folder->path + "/late.log", other_log = folder->path + "/other.log";
    const std::map<std::string, std::string> env = {{"GO", go}};
    // The other command waits (a minute at most) until this one has stopped itself. The program
    // that stops is perl, which leaves its children alone as the command does (a shell would
    // wait for the other command's process once it goes on).
    test_support::Spawned late = shellInTheBackground("( for i in $(seq 6000); do [ -e \"$GO\" ] && break; sleep 0.01; done; " + pipelineLine(wav) + " > " + shellQuote(other_log) + " 2>&1; touch " +
             shellQuote(done) + " ) & exec perl -e 'kill \"STOP\", $$; exec { $ARGV[0] } @ARGV' " +
             pipelineLine(twice, "--samplerate 1e6 --baseband_format cs16") + " > " + shellQuote(late_log) + " 2>&1", env);
    ASSERT_GT(late.pid, 0);
    const bool stopped = stopsItself(late.pid);
    bool other_done = false;
    if (stopped)
    {
        test_support::writeFile(go, "");
        other_done = test_support::waitUntil([&] { return fs::exists(done); }, std::chrono::seconds(60));
    }
    const ProgramResult late_run = resumedToItsEnd(late.pid, late_log);
    const ProgramResult other{other_done ? 0 : -1, test_support::readFile(other_log)};
    ASSERT_TRUE(stopped) << late_run.output;
    ASSERT_TRUE(other_done) << other.output;

    expectTheFirstKeptAndTheLaterBeside(other, late_run, base, shipped);
}

// The same when a subshell started the other command and ended, and the shell waited for it
// before it became this command ("( a & ); exec b", or "exec env b"): a still runs, and what it
// commits once the shell's process became the command, while it loads (held here by a
// preloaded library that is a named pipe nobody writes yet), is kept. (The rows
// "( a & ); exec b" and "exec env b while a runs" of the table beside runMarkOf.)
class CommandStartedBesideAnEndedSubshell : public ShellCommands
{
};

TEST_P(CommandStartedBesideAnEndedSubshell, KeepsWhatTheSubshellsCommandCommitsWhileItLoads)
{
    const std::string base = out + "/" + PIPELINE, go = folder->path + "/go", pid_file = folder->path + "/other.pid";
    const std::string late_log = folder->path + "/late.log", other_log = folder->path + "/other.log";
    const std::string samples = folder->path + "/samples.fifo", preload = folder->path + "/preload.fifo";
    ASSERT_EQ(mkfifo(samples.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(preload.c_str(), 0600), 0);
    test_support::writeFile(home.path + "/demo.cs16", rawSamples());
    const std::map<std::string, std::string> env = {{"GO", go}};
    // The subshell waits (a minute at most) until the other command has started.
    test_support::Spawned late = shellInTheBackground("( (exec " + pipelineLine(samples, "--samplerate 1e6 --baseband_format cs16") + " > " + shellQuote(other_log) + " 2>&1) & echo $! > " +
             shellQuote(pid_file) + "; for i in $(seq 6000); do [ -e \"$GO\" ] && break; sleep 0.01; done ); LD_PRELOAD=" + shellQuote(preload) + " exec " +
             GetParam().before + pipelineLine(twice, "--samplerate 1e6 --baseband_format cs16") + " > " + shellQuote(late_log) + " 2>&1", env);
    ASSERT_GT(late.pid, 0);
    // The other command has loaded (and read the processes that started it) once it greets.
    ASSERT_TRUE(test_support::waitUntil([&] { return test_support::readFile(other_log).find("Starting Tessary") != std::string::npos; })) << test_support::readFile(other_log);
    test_support::writeFile(go, "");
    // The shell's process became the command (the program, or the program that runs it), and
    // waits for its preloaded library.
    const std::string proc = "/proc/" + std::to_string(late.pid);
    const bool held = test_support::waitUntil([&] {
        std::error_code ec;
        return fs::read_symlink(proc + "/exe", ec).filename() != "bash" && test_support::readFile(proc + "/wchan") == "wait_for_partner";
    });
    // The other command reads its samples, commits and ends meanwhile.
    ProgramResult fed;
    if (held)
        fed = shell("timeout 60 cat " + shellQuote(home.path + "/demo.cs16") + " > " + shellQuote(samples));
    // Ended: gone, or a zombie its new parent has not reaped yet.
    const std::string other_stat = "/proc/" + test_support::readFile(pid_file).substr(0, test_support::readFile(pid_file).find('\n')) + "/stat";
    const bool other_ended = held && test_support::waitUntil([&] {
        const std::string line = test_support::readFile(other_stat);
        const size_t name_end = line.rfind(')');
        return line.empty() || (name_end != std::string::npos && line.compare(name_end, 3, ") Z") == 0);
    }, std::chrono::seconds(60));
    // Then the library: every open of the named pipe is given an end at once.
    test_support::waitUntil([&] {
        const int fd = open(preload.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            close(fd);
        return test_support::readFile(proc + "/maps").find("libtessary_core") != std::string::npos || kill(late.pid, 0) != 0;
    });
    int wstatus = 0;
    const bool ended = test_support::waitUntil([&] { return waitpid(late.pid, &wstatus, WNOHANG) == late.pid; }, std::chrono::seconds(60));
    if (!ended)
        kill(late.pid, SIGKILL), waitpid(late.pid, nullptr, 0);
    const ProgramResult late_run{ended && WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1, test_support::readFile(late_log)};
    ASSERT_TRUE(held) << late_run.output;
    ASSERT_TRUE(other_ended) << test_support::readFile(other_log);
    EXPECT_EQ(fed.status, 0) << fed.output;

    expectTheFirstKeptAndTheLaterBeside({0, test_support::readFile(other_log)}, late_run, base, shipped);
}

INSTANTIATE_TEST_SUITE_P(MainRoad, CommandStartedAlongsideAnotherOfItsShell, ::testing::ValuesIn(shellCases({{"", "InTheBackground"}})), shellCaseName);

// "before" is what runs the command: nothing, or a program that becomes it.
INSTANTIATE_TEST_SUITE_P(MainRoad, CommandStartedBesideAnEndedSubshell, ::testing::ValuesIn(shellCases({{"", "Directly"}, {"env ", "ThroughEnv"}})), shellCaseName);

// A shell given "a; b" runs b in its own process (bash does, and any shell with "exec b"):
// b's process was started before a ran, yet a's result is an earlier run's, and b replaces
// it, as when each command has a process of its own. (The rows "a; b" to "a; exec env b" of
// the table beside runMarkOf, src-core/utils/result_file.cpp.)
class CommandAfterAnotherOfItsShell : public ShellCommands
{
};

TEST_P(CommandAfterAnotherOfItsShell, ReplacesItsResult)
{
    const std::string base = out + "/" + PIPELINE;
    const ProgramResult both = shell(pipelineLine(wav) + GetParam().before + pipelineLine(twice, "--samplerate 1e6 --baseband_format cs16"));
    expect(both, {0, "Replacing " + base + ".cadu, the result of an earlier run"});
    expect(both, {0, "Decoded 48 frames, 44 clean, 4 corrected by Reed-Solomon (100 symbols), 0 uncorrectable into " + base + ".cadu"});
    EXPECT_TRUE(test_support::readFile(base + ".cadu") == shipped + shipped) << "the file the second command names holds its frames";
    EXPECT_FALSE(fs::exists(base + "_2.cadu"));
    EXPECT_EQ(both.output.find("changed after this run began"), std::string::npos) << both.output;
}

// "before" is how the shell is told to run the second command, after the first.
INSTANTIATE_TEST_SUITE_P(MainRoad, CommandAfterAnotherOfItsShell,
                         ::testing::ValuesIn(shellCases({{"; ", "AsTheLast"},
                                                         {"; exec ", "ByExec"},
                                                         {" && exec ", "ByExecOnceTheFirstSucceeded"},
                                                         {" & wait; exec ", "ByExecOnceTheFirstWasWaitedFor"},
                                                         {"; exec env ", "ByExecEnv"}})),
                         shellCaseName);

// Where the file system keeps no mark of the command that wrote a result (ramfs), nothing
// tells b that a's result is its own shell's: it is kept rather than replaced, and the log
// says why. (The last row of the table beside runMarkOf.)
TEST_F(MainRoad, WithoutMarksAnEarlierCommandOfTheSameShellKeepsItsResultAndTheLogSaysWhy)
{
    const std::string mount_point = home.path + "/ramfs";
    fs::create_directories(mount_point);
    const ProgramResult can = test_support::runProgram({"unshare", "-rm", "/bin/sh", "-c", "mount -t ramfs none " + shellQuote(mount_point)}, {});
    if (can.status != 0)
        GTEST_SKIP() << "this machine lets no test mount a ramfs of its own: " << can.output;
    out = mount_point + "/out";
    const std::string base = out + "/" + PIPELINE, twice = home.path + "/twice.cs16";
    const std::string once = rawSamples();
    test_support::writeFile(twice, once + once);
    const ProgramResult both = test_support::runProgram(
        {"unshare", "-rm", "/bin/bash", "-c",
         "mount -t ramfs none " + shellQuote(mount_point) + " && mkdir " + shellQuote(out) + " && " + pipelineLine(wav) + "; exec " +
             pipelineLine(twice, "--samplerate 1e6 --baseband_format cs16") + "; "},
        {{"HOME", home.path}, {"T", tessary}, {"OUT", out}});
    expect(both, {0, base + ".cadu changed after this run began, and is kept: this run's result is " + base + "_2.cadu"});
    expect(both, {0, "The file system of " + base + ".cadu keeps no mark of the command that wrote a result"});
    expect(both, {0, "Decoded 48 frames, 44 clean, 4 corrected by Reed-Solomon (100 symbols), 0 uncorrectable into " + base + "_2.cadu"});
}

// Runs killed while their partial files overlapped leave "<name>.part" and
// "<name>.<tag>.part": the next run names each once, and the tagged one also once the plain
// one was deleted.
TEST_F(MainRoad, PartialFilesOfOverlappingKilledRunsAreEachReported)
{
    const std::string partial = out + "/" + PIPELINE + ".cadu.part";
    fs::create_directories(out);
    test_support::SpawnOptions options;
    options.capture_stdout = false;
    options.set_env = {{"HOME", home.path}};
    options.end_with_parent = true;
    const std::string head = test_support::readFile(wav).substr(0, 4096);
    auto taggedPartials = [&] {
        std::vector<std::string> found;
        for (auto &entry : fs::directory_iterator(out))
        {
            const std::string name = entry.path().string();
            if (name != partial && name.compare(0, partial.size() - 5, partial.substr(0, partial.size() - 5)) == 0 && entry.path().extension() == ".part")
                found.push_back(name);
        }
        return found;
    };
    // Two runs, each waiting for the rest of its samples once it writes, then killed.
    std::vector<int> holds;
    std::vector<pid_t> runs;
    for (int i = 0; i < 2; i++)
    {
        const std::string fifo = home.path + "/fifo" + std::to_string(i);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        holds.push_back(open(fifo.c_str(), O_RDWR | O_CLOEXEC));
        ASSERT_GE(holds.back(), 0);
        ASSERT_EQ(write(holds.back(), head.data(), head.size()), (ssize_t)head.size());
        runs.push_back(test_support::spawn({tessary, "pipeline", PIPELINE, "baseband", fifo, out, "--samplerate", "1e6", "--baseband_format", "cs16"}, options).pid);
        ASSERT_GT(runs.back(), 0);
        EXPECT_TRUE(test_support::waitUntil([&] { return fs::exists(partial) && taggedPartials().size() == (size_t)i; }));
    }
    for (pid_t run : runs)
        kill(run, SIGKILL), waitpid(run, nullptr, 0);
    for (int hold : holds)
        close(hold);
    const std::vector<std::string> tagged = taggedPartials();
    ASSERT_EQ(tagged.size(), 1u);

    ProgramResult r = shell(pipelineLine(wav));
    expect(r, {0, partial + " was left by a run that did not finish (last written "});
    expect(r, {0, tagged[0] + " was left by a run that did not finish (last written "});
    EXPECT_EQ(test_support::countOccurrences(r.output, "was left by a run"), 2) << r.output;

    fs::remove(partial);
    r = shell(pipelineLine(wav));
    expect(r, {0, tagged[0] + " was left by a run that did not finish (last written "});
    EXPECT_EQ(test_support::countOccurrences(r.output, "was left by a run"), 1) << r.output;
    EXPECT_TRUE(fs::exists(tagged[0])) << "never removed";
    EXPECT_TRUE(framesAreTheShippedOnes(out));
}

// A run killed while it writes leaves its partial file: the next run into the folder says so
// once, with its age and what it holds, and leaves it where it is. One killed before a frame
// came holds nothing, for the user to delete; one ended by Ctrl-C once frames came holds the
// frames decoded up to then, for the user to keep or delete (before, it too was called a file
// that "can be deleted").
TEST_F(MainRoad, APartialFileOfAKilledRunIsReported)
{
    const std::string fifo = home.path + "/fifo", partial = out + "/" + PIPELINE + ".cadu.part";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string recording = test_support::readFile(wav), shipped = test_support::readFile(frames);
    struct Case
    {
        std::string name;
        int signal;
        size_t sent;      // bytes of the recording the run is given, the pipe then held open
        size_t until;     // the run is stopped once its partial file holds this many bytes
        std::string says; // after "(last written N seconds ago): "
    };
    const std::vector<Case> cases = {
        {"killed before a frame came", SIGKILL, 4096, 0, "it holds nothing, and can be deleted"},
        {"Ctrl-C once frames came", SIGINT, recording.size(), 1024, "it holds the "},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        // Held open for writing: the run waits for more once it read what was sent.
        const int hold = open(fifo.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
        ASSERT_GE(hold, 0);
        test_support::SpawnOptions options;
        options.capture_stdout = false;
        options.set_env = {{"HOME", home.path}};
        options.end_with_parent = true;
        test_support::Spawned run = test_support::spawn({tessary, "pipeline", PIPELINE, "baseband", fifo, out, "--samplerate", "1e6", "--baseband_format", "wav"}, options);
        ASSERT_GT(run.pid, 0);
        size_t sent = 0;
        const bool fed = test_support::waitUntil([&] {
            const ssize_t n = write(hold, recording.data() + sent, c.sent - sent);
            sent += n > 0 ? (size_t)n : 0;
            return sent == c.sent;
        });
        // Stopped once its partial file says it is unfinished (killed between making the file
        // and marking it, the run would leave one that no mark tells of, reported in other
        // words), and holds what the case asks.
        const bool writing = fed && test_support::waitUntil([&] {
            std::error_code ec;
            return getxattr(partial.c_str(), "user.tessary.unfinished", nullptr, 0) >= 0 && fs::file_size(partial, ec) >= c.until && !ec;
        });
        kill(run.pid, c.signal);
        waitpid(run.pid, nullptr, 0);
        close(hold);
        ASSERT_TRUE(fed && writing);
        const std::string left = test_support::readFile(partial);
        EXPECT_TRUE(left == shipped.substr(0, left.size())) << "the frames decoded up to then";
        const std::string says = c.signal == SIGINT ? c.says + std::to_string(left.size()) + " bytes that run made before it stopped, which nothing uses; rename it to keep them, or delete it" : c.says;

        ProgramResult r = shell(pipelineLine(wav));
        expect(r, {0, partial + " was left by a run that did not finish (last written "});
        expect(r, {0, says});
        EXPECT_EQ(test_support::countOccurrences(r.output, "was left by a run"), 1) << r.output;
        EXPECT_TRUE(fs::exists(partial)) << "never removed";
        EXPECT_TRUE(framesAreTheShippedOnes(out));
    }
}

// In a folder every user writes into, where only a file's owner may replace it (as /tmp), a
// user runs the pipeline that another user ran into it before: the other's result stays as it
// was, this run's takes the next free name, the log says why, and the run succeeds. No later
// run, of either user, finds a partial file there to tell of.
TEST_F(MainRoad, ARunBesideAnotherUsersResultTakesTheNextName)
{
    if (const std::string why = test_support::whyNoOtherUser(); !why.empty() || access("/usr/bin/setpriv", X_OK) != 0)
        GTEST_SKIP() << (why.empty() ? "no setpriv to run the program as another user" : why);
    TempDir place;
    const std::string shared = test_support::stickyFolder(place.path), base = shared + "/" + PIPELINE;
    // The pipeline run by `user`, with a home of its own.
    auto runAs = [&](uid_t user) {
        const std::string id = std::to_string(user), user_home = place.path + "/home" + id;
        fs::create_directories(user_home);
        EXPECT_EQ(chown(user_home.c_str(), user, user), 0);
        return shell("/usr/bin/setpriv --reuid=" + id + " --regid=" + id + " --clear-groups env HOME=" + shellQuote(user_home) + " \"$T\" pipeline " + PIPELINE +
                     " baseband " + shellQuote(wav) + " " + shellQuote(shared));
    };
    const std::string shipped = test_support::readFile(frames);
    const ProgramResult a = runAs(test_support::USER_A);
    expect(a, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable into " + base + ".cadu"});
    const ProgramResult b = runAs(test_support::USER_B);
    expect(b, {0, base + ".cadu may not be replaced (Operation not permitted), and is kept: this run's result is " + base + "_2.cadu"});
    expect(b, {0, "Decoded 24 frames, 22 clean, 2 corrected by Reed-Solomon (50 symbols), 0 uncorrectable into " + base + "_2.cadu"});
    EXPECT_TRUE(test_support::readFile(base + "_2.cadu") == shipped) << "B's result, whole";
    EXPECT_TRUE(test_support::readFile(base + ".cadu") == shipped) << "A's result, as it was";
    struct stat st;
    ASSERT_EQ(lstat((base + ".cadu").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, test_support::USER_A);
    for (const uid_t later : {test_support::USER_B, test_support::USER_A})
    {
        const ProgramResult r = runAs(later);
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_EQ(r.output.find(".part"), std::string::npos) << r.output;
    }
}

// A folder the run cannot write into is refused before anything runs, with the system's reason.
TEST_F(MainRoad, AnOutputFolderThatCannotBeWrittenIsRefusedWithItsReason)
{
    const std::string closed = home.path + "/closed";
    fs::create_directories(closed);
    std::string reason = "Permission denied";
    const bool root = geteuid() == 0;
    if (!root)
        fs::permissions(closed, fs::perms::owner_read | fs::perms::owner_exec);
    else if (mount("tmpfs", closed.c_str(), "tmpfs", MS_RDONLY, "size=16k") == 0)
        reason = "Read-only file system"; // permissions do not stop root
    else
        GTEST_SKIP() << "root, and no read-only tmpfs can be mounted here";
    ProgramResult r = run({"pipeline", PIPELINE, "baseband", wav, closed});
    if (root)
        umount(closed.c_str());
    else
        fs::permissions(closed, fs::perms::owner_all);
    expect(r, {1, "Output folder " + closed + " is not a writable directory! (" + reason + ")"});
}

namespace
{
    // A shell line's words before a command, making its reads of `path` fail from the nth on.
    std::string readsFailingFrom(const std::string &path, int nth)
    {
        std::string line;
        for (const std::string &word : test_support::withReadsFailing(path, nth, {}))
            line += shellQuote(word) + " ";
        return line;
    }
} // namespace

// A recording whose disk fails part-way (Input/output error from the kernel, as strace makes
// it answer): every command that decodes it keeps what it decoded before the failure, under
// its name, and ends with a failure naming the file and the reason, never with success as if
// the recording had ended there. The frames kept are the recording's first ones.
TEST_F(MainRoad, AReadErrorPartWayKeepsWhatWasDecodedAndFailsNamingTheFile)
{
    if (const std::string why = test_support::whyReadsCannotBeFailedByStrace(); !why.empty())
        GTEST_SKIP() << why;
    const std::string rec = home.path + "/rec.cs16", soft = home.path + "/rec.soft";
    test_support::writeFile(rec, rawSamples());
    std::string psk;
    for (const std::string &flag : PSK_FLAGS)
        psk += " " + flag;
    const std::string rate = " --samplerate 1e6 --baseband_format cs16";
    ASSERT_EQ(shell("\"$T\" module psk_demod " + shellQuote(rec) + " " + shellQuote(home.path + "/rec") + rate + psk).status, 0);
    const std::string shipped = test_support::readFile(frames);
    const std::string cadu = "/" + PIPELINE + ".cadu"; // in the case's results folder
    const std::string header_unread = home.path + "/unread.wav";
    fs::copy_file(wav, header_unread);
    struct Case
    {
        std::string name, file, line;
        int nth;                 // the first read of the file that fails
        std::string result;      // what is kept, in the results folder; empty: nothing
        bool frames = true;      // the result holds frames
    };
    const std::vector<Case> cases = {
        {"pipeline", rec, pipelineLine(rec, rate), 12, cadu},
        {"legacy offline", rec, "\"$T\" legacy " + PIPELINE + " baseband " + shellQuote(rec) + " \"$OUT\"" + rate, 12, cadu},
        {"module", rec, "\"$T\" module psk_demod " + shellQuote(rec) + " \"$OUT/m\"" + rate + psk, 12, "/m.soft", false},
        {"pipeline from soft symbols", soft, "\"$T\" pipeline " + PIPELINE + " soft " + shellQuote(soft) + " \"$OUT\"", 12, cadu},
        // Its header, which would give the rate and format, cannot be read: that is the reason.
        {"pipeline on a WAV whose header cannot be read", header_unread, pipelineLine(header_unread), 1, ""},
    };
    std::vector<std::string> lines, outputs;
    for (const Case &c : cases)
        lines.push_back(readsFailingFrom(c.file, c.nth) + c.line);
    const std::vector<ProgramResult> results = shellTogether(lines, outputs);
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.name);
        expect(r, {1, "Could not read " + c.file + ": Input/output error"});
        EXPECT_EQ(r.output.find("holds no samples"), std::string::npos) << r.output;
        if (c.result.empty())
        {
            EXPECT_FALSE(fs::exists(outputs[i] + cadu)) << r.output;
            continue;
        }
        ASSERT_TRUE(fs::exists(outputs[i] + c.result)) << r.output;
        const std::string kept = test_support::readFile(outputs[i] + c.result);
        EXPECT_GT(kept.size(), 0u) << r.output;
        if (c.frames)
        {
            EXPECT_NE(r.output.find("Decoded "), std::string::npos) << r.output;
            EXPECT_LT(kept.size(), shipped.size()) << r.output;
            EXPECT_TRUE(kept == shipped.substr(0, kept.size())) << "the frames kept are the recording's first ones\n" << r.output;
        }
    }
}

namespace
{
    // Where the process `pid` reads `path` from: the offset of its descriptor of it; -1 while it
    // has none.
    long long readOffset(pid_t pid, const std::string &path)
    {
        const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
        std::error_code ec;
        for (fs::directory_iterator it(fds, ec), end; !ec && it != end; it.increment(ec))
        {
            std::error_code link_error;
            if (fs::read_symlink(it->path(), link_error) != path)
                continue;
            std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + it->path().filename().string());
            for (std::string line; std::getline(info, line);)
                if (line.rfind("pos:", 0) == 0)
                    return std::stoll(line.substr(4));
        }
        return -1;
    }
} // namespace

// A recording cut by someone while the run reads it (its file shorter than when the run opened
// it) ends early: the run keeps what it decoded and says that the file shrank, naming both
// sizes, as it says that a WAV holds fewer samples than its header states. Before, it ended
// with status 0 and no word. Each input is followed by gigabytes of zeros (a hole) when the
// run opens it, and cut back to its own bytes once the run read past them.
TEST_F(MainRoad, ARecordingCutWhileItIsReadIsSaidToHaveShrunk)
{
    const std::string cs16 = home.path + "/cut.cs16", soft = home.path + "/cut.soft", log = home.path + "/log";
    test_support::writeFile(cs16, rawSamples());
    test_support::writeFile(soft, std::string(65536, '\x40'));
    struct Case
    {
        std::string name, file;
        std::vector<std::string> args;
        std::string consequence;
        bool frames; // the recording's frames are all kept
    };
    const std::vector<Case> cases = {
        {"baseband", cs16, {"baseband", cs16, out, "--samplerate", "1e6", "--baseband_format", "cs16"}, "The recording ", true},
        {"soft symbols", soft, {"soft", soft, out}, "The input ", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        const uint64_t held = fs::file_size(c.file), opened = 4ull << 30;
        fs::resize_file(c.file, opened);
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$@\" > " + shellQuote(log) + " 2>&1", "sh", tessary, "pipeline", PIPELINE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        test_support::SpawnOptions options;
        options.capture_stdout = false;
        options.set_env = {{"HOME", home.path}};
        options.end_with_parent = true;
        const pid_t run = test_support::spawn(argv, options).pid;
        ASSERT_GT(run, 0);
        const bool past = test_support::waitUntil([&] { return readOffset(run, c.file) > (long long)held; });
        fs::resize_file(c.file, held);
        int status = -1;
        const bool ended = test_support::waitUntil([&] { return waitpid(run, &status, WNOHANG) == run; }, std::chrono::seconds(60));
        if (!ended)
            kill(run, SIGKILL), waitpid(run, nullptr, 0);
        const std::string said = test_support::readFile(log);
        ASSERT_TRUE(past && ended) << said;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
        const std::string words = c.consequence + c.file + " shrank to " + std::to_string(held) + " bytes while it was read, below the " + std::to_string(opened) +
                                  " bytes it held when it was opened: its last " + (c.frames ? "samples" : "bytes") + " are missing";
        EXPECT_EQ(test_support::countOccurrences(said, words), 1) << said;
        if (c.frames)
            EXPECT_TRUE(framesAreTheShippedOnes(out)) << said;
    }
}

// A recording without one whole sample decodes to nothing: every command that decodes it
// refuses it naming it and saying why, with a failure, and commits no result. A file is
// refused at the start; a pipe or a device once it ended without a sample, in the words its
// bytes would get as a file.
TEST_F(MainRoad, ARecordingWithoutASampleIsRefusedByEveryCommandThatDecodesIt)
{
    const std::string empty = home.path + "/empty.cs16", cut = home.path + "/cut.cs16", header = home.path + "/header.wav",
                      ziq_header = home.path + "/header.ziq", empty_soft = home.path + "/empty.soft";
    test_support::writeFile(empty, "");
    test_support::writeFile(cut, std::string("\x01\x02\x03", 3));
    test_support::writeFile(header, test_support::readFile(wav).substr(0, 44).replace(40, 4, std::string(4, '\0')).replace(4, 4, std::string("\x24\0\0\0", 4)));
    const uint64_t rate = 1000000, no_annotation = 0;
    test_support::writeFile(ziq_header, "ZIQ_" + std::string("\x01\x10", 2) + std::string((const char *)&rate, 8) + std::string((const char *)&no_annotation, 8));
    test_support::writeFile(empty_soft, "");
    std::string psk;
    for (const std::string &flag : PSK_FLAGS)
        psk += " " + flag;
    const std::string cs16 = " --samplerate 1e6 --baseband_format cs16";
    // The module command reads no header for the rate and format: they are given.
    struct Shape
    {
        std::string file, flags, module_flags, reason;
    };
    const std::vector<Shape> shapes = {
        {empty, cs16, cs16, "it is empty"},
        {header, "", " --samplerate 1e6 --baseband_format wav", "its WAV header is followed by none"},
        {cut, cs16, cs16, "it ends inside its first sample (3 of the 4 bytes a cs16 sample takes)"},
        {ziq_header, "", " --samplerate 1e6 --baseband_format ziq", "its ZIQ header is followed by none"},
    };
    struct Case
    {
        std::string name, line, refusal;
    };
    std::vector<Case> cases;
    for (const Shape &s : shapes)
    {
        const std::string refusal = s.file + " holds no samples: " + s.reason;
        cases.push_back({"pipeline, " + s.file, pipelineLine(s.file, s.flags), refusal});
        cases.push_back({"legacy offline, " + s.file, "\"$T\" legacy " + PIPELINE + " baseband " + shellQuote(s.file) + " \"$OUT\"" + s.flags, refusal});
        cases.push_back({"module, " + s.file, "\"$T\" module psk_demod " + shellQuote(s.file) + " \"$OUT/m\"" + s.module_flags + psk, refusal});
    }
    // A named pipe given a header alone is known to hold no sample only once it ended, while
    // the decoder beside the demodulator already runs: it commits nothing either, as for the
    // file of the same bytes. Before, it committed an empty result.
    for (const Shape &s : {shapes[1], shapes[3]})
        for (const std::string command : {"pipeline", "legacy offline"})
        {
            // One named pipe each, as the cases run at once.
            const std::string fifo = home.path + "/fifo" + std::to_string(cases.size());
            ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
            const std::string feed = "cat " + shellQuote(s.file) + " > " + shellQuote(fifo) + " & ";
            const std::string run = command == "pipeline" ? pipelineLine(fifo, s.module_flags)
                                                          : "\"$T\" legacy " + PIPELINE + " baseband " + shellQuote(fifo) + " \"$OUT\"" + s.module_flags;
            cases.push_back({command + ", a named pipe of " + s.file, feed + run, fifo + " holds no samples: " + s.reason});
        }
    cases.push_back({"an empty pipe", ": | " + pipelineLine("/dev/stdin", cs16), "/dev/stdin holds no samples: it is empty"});
    cases.push_back({"a pipe of three bytes", "printf '\\001\\002\\003' | " + pipelineLine("/dev/stdin", cs16),
                     "/dev/stdin holds no samples: it ends inside its first sample (3 of the 4 bytes a cs16 sample takes)"});
    cases.push_back({"empty soft symbols", "\"$T\" pipeline " + PIPELINE + " soft " + shellQuote(empty_soft) + " \"$OUT\"", empty_soft + " holds no samples: it is empty"});
    cases.push_back({"soft symbols from /dev/null", "\"$T\" pipeline " + PIPELINE + " soft /dev/null \"$OUT\"", "/dev/null holds no samples: it is empty"});
    std::vector<std::string> lines, outputs;
    for (const Case &c : cases)
        lines.push_back(c.line);
    const std::vector<ProgramResult> results = shellTogether(lines, outputs);
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        const ProgramResult &r = results[i];
        SCOPED_TRACE(c.name);
        expect(r, {1, c.refusal});
        EXPECT_EQ(r.output.find("Decoded 0 frames"), std::string::npos) << r.output;
        for (const char *result : {"/ccsds_qpsk_generic.cadu", "/ccsds_qpsk_generic.soft", "/m.soft"})
            EXPECT_FALSE(fs::exists(outputs[i] + result)) << result;
        EXPECT_TRUE(fs::is_empty(outputs[i])) << "no partial file either";
    }
}
