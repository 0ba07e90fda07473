// Pipeline description files: includes and comments, the order files override each other,
// the user's file of differences, and the errors bad descriptions give.

#include "pipeline/pipeline_fixture.h"
#include "support/child_peak.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/timing.h"

#include "core/corvane.h"
#include "utils/json.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <sys/stat.h>

using namespace test_pipeline;
using test_support::TempDir;

namespace
{
    void writeText(const std::string &path, const std::string &text)
    {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::ofstream(path) << text;
    }

    std::string pipelineText(const std::string &name, const std::string &extra = "")
    {
        return R"({"name": ")" + name + R"(", "parameters": {}, )" + extra + R"("work": {"baseband": {}, "soft": {"module": "test_sample_demod"}}})";
    }

    // The system files of a case loaded from a fresh folder, with the user directory beside it.
    class PipelineFiles : public ::testing::Test
    {
    protected:
        TempDir dir;
        std::string system = dir.path + "/pipelines";
        std::string saved_user_path = corvane::user_path;

        void SetUp() override
        {
            ensureTestModulesRegistered();
            corvane::user_path = dir.path + "/user";
        }
        void TearDown() override { corvane::user_path = saved_user_path; }

        std::vector<std::string> load(const std::map<std::string, std::string> &files)
        {
            std::filesystem::remove_all(system);
            std::filesystem::create_directories(system);
            for (auto &[name, text] : files)
                writeText(system + "/" + name, text);
            loadPipelines(system);
            std::vector<std::string> ids;
            for (auto &p : pipelines)
                ids.push_back(p.id);
            return ids;
        }

        static std::string spaced(const std::vector<std::string> &ids)
        {
            std::string text;
            for (const std::string &id : ids)
                text += id + " ";
            return text;
        }

        // load() in a child: the ids loaded (as spaced() writes them), the warnings of files
        // that could not be loaded (a line each), the processor time taken and what the child
        // grew by (-1 when it did not end normally).
        struct ChildLoad
        {
            char ids[64];
            char warnings[4096];
            double cpu_seconds;
        };
        test_support::ChildPeak<ChildLoad> loadInAChild(const std::map<std::string, std::string> &files)
        {
            return test_support::peakOfChild<ChildLoad>([&](ChildLoad &report) {
                test_support::LogCapture log;
                const test_support::ThreadCpuTimer cpu;
                const std::string ids = spaced(load(files));
                report.cpu_seconds = cpu.seconds();
                snprintf(report.ids, sizeof(report.ids), "%s", ids.c_str());
                const std::string all = log.all(), warning = "Error loading system pipeline file: ";
                std::string warned;
                for (size_t at = all.find(warning); at != std::string::npos; at = all.find(warning, at + 1))
                    warned += all.substr(at, all.find('\n', at) - at) + "\n";
                snprintf(report.warnings, sizeof(report.warnings), "%s", warned.c_str());
            });
        }
    };
} // namespace

TEST_F(PipelineFiles, LoadingCases)
{
    struct Case
    {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> ids; // in name order
        std::vector<std::string> logged;
    };
    const std::string bad_inc = "\"bad.json.inc\"";
    const std::vector<Case> cases = {
        {"include with comments",
         {{"a.json", "// shared parameters come from a fragment\n{\"inc\": {\"name\": \"Included\", /* here */ \"parameters\": \"common.json.inc\", \"work\": \"work.json.inc\"}}"},
          {"common.json.inc", R"({"samplerate": {"type": "samplerate", "value": 6000000}})"},
          {"work.json.inc", R"({"baseband": {}, "soft": {"module": "test_sample_demod"}})"}},
         {"inc"},
         {}},
        {"a .bak file loads, a lone .inc file does not",
         {{"x.json.bak", "{\"bak\": " + pipelineText("Bak") + "}"}, {"y.json.inc", "{\"inc_only\": " + pipelineText("Inc") + "}"}},
         {"bak"},
         {}},
        {"a later file replaces a pipeline whole",
         {{"a.json", "{\"same\": " + pipelineText("First", R"("frequencies": [["x", 1]], )") + "}"}, {"b.json", "{\"same\": " + pipelineText("Second") + "}"}},
         {"same"},
         {}},
        {"missing include", {{"a.json", R"({"m": {"name": "M", "parameters": "missing.json.inc", "work": {"soft": {"module": "test_sample_demod"}}}})"}}, {"m"}, {"Could not include SYS/missing.json.inc!"}},
        {"include outside the folder", {{"a.json", R"({"o": {"name": "O", "parameters": "../outside.json.inc", "work": {"soft": {"module": "test_sample_demod"}}}})"}}, {"o"}, {"Could not include SYS/../outside.json.inc!"}},
        {"malformed include", {{"a.json", "{\"b\": {\"name\": \"B\", \"parameters\": " + bad_inc + ", \"work\": {}}}"}, {"bad.json.inc", "{\"x\": "}, {"ok.json", "{\"ok\": " + pipelineText("Ok") + "}"}}, {"ok"}, {"Error loading system pipeline file: SYS/a.json: "}},
        {"include naming itself", {{"a.json", R"({"self": {"name": "Self", "parameters": "self.json.inc", "work": {"soft": {"module": "test_sample_demod"}}}})"}, {"self.json.inc", R"({"again": "self.json.inc"})"}}, {"self"}, {}},
        {"not an object", {{"a.json", "[1, 2]"}}, {}, {"Error loading system pipeline file: SYS/a.json: does not hold an object of pipelines"}},
        {"unknown module", {{"a.json", R"({"u": {"name": "U", "parameters": {}, "work": {"soft": {"module": "nope"}, "frames": {"module": "nope2"}}}})"}}, {}, {"Module nope is not loaded. Skipping pipeline!"}},
        {"no module at all", {{"a.json", R"({"bare": {"name": "Bare", "parameters": {}, "work": {"baseband": {}}}})"}}, {}, {"Pipeline bare has no modules!"}},
        {"missing work", {{"a.json", R"({"nowork": {"name": "N", "parameters": {}}})"}}, {}, {"Couldn't load pipeline (nowork)! ", "'work' not found (from SYS/a.json)"}},
        {"live object without default", {{"a.json", "{\"l\": " + pipelineText("L", R"("live": {"server": [1]}, )") + "}"}}, {}, {"Couldn't load pipeline (l)! ", "'default' not found"}},
        // Cut to 1024, the live packets were not the size the file gives.
        {"live packet size with a fraction", {{"a.json", "{\"f\": " + pipelineText("F", R"("live": {"default": [1], "pkt_size": 1024.5}, )") + "}"}}, {},
         {"Couldn't load pipeline (f)! Parameter pkt_size must be a whole number from -2147483648 to 2147483647, not 1024.5"}},
        {"live packet size whole with a point", {{"a.json", "{\"w\": " + pipelineText("W", R"("live": {"default": [1], "pkt_size": 1024.0}, )") + "}"}}, {"w"}, {}},
        {"module id not a string", {{"a.json", R"({"t": {"name": "T", "parameters": {}, "work": {"soft": {"module": 5}}}})"}}, {}, {"Couldn't load pipeline (t)! "}},
        {"sorted by name without case",
         {{"a.json", "{\"b\": " + pipelineText("beta") + ", \"a2\": " + pipelineText("alpha2") + ", \"a\": " + pipelineText("Alpha") + "}"}},
         {"a", "a2", "b"},
         {}},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::LogCapture log;
        EXPECT_EQ(load(c.files), c.ids) << log.all();
        for (std::string text : c.logged)
        {
            if (auto at = text.find("SYS"); at != std::string::npos)
                text.replace(at, 3, system);
            EXPECT_TRUE(log.contains(text)) << text << "\n" << log.all();
        }
    }
}

TEST_F(PipelineFiles, RecordsFollowTheDescription)
{
    load({{"a.json", R"({"p": {"name": "P",
        "parameters": {"samplerate": {"value": 6000000}},
        "frequencies": [["Main", 137100000], ["Alt", 137900000]],
        "live": {"default": [1], "server": [1, 2], "client": [2], "pkt_size": 8192},
        "work": {"baseband": {"parameters": {"ignored": 1}},
                 "soft": {"module": "test_sample_demod", "parameters": {"gain": 3}},
                 "frames": {"module": "test_byte_copy", "parameters": {"input_override": "given.soft"}}}},
        "q": {"name": "Q", "parameters": {"samplerate": 5}, "live": [1, 2], "work": {"soft": {"module": "test_sample_demod"}}}})"}});
    Pipeline p = getPipelineFromID("p");
    EXPECT_EQ(p.default_samplerate, 6000000u);
    EXPECT_EQ(p.frequencies, (std::vector<std::pair<std::string, uint64_t>>{{"Main", 137100000}, {"Alt", 137900000}}));
    EXPECT_TRUE(p.live);
    EXPECT_EQ(p.live_steps, std::vector<int>{1});
    EXPECT_EQ(p.live_server_steps, (std::vector<int>{1, 2}));
    EXPECT_EQ(p.live_client_steps, std::vector<int>{2});
    EXPECT_EQ(p.live_pkt_size, 8192);
    ASSERT_EQ(p.steps.size(), 3u);
    EXPECT_EQ(p.steps[0].module, "");
    EXPECT_TRUE(p.steps[0].parameters.is_null()); // a level without a module keeps nothing
    EXPECT_EQ(p.steps[1].parameters, (nlohmann::json{{"gain", 3}}));
    EXPECT_EQ(p.steps[2].input_override, "given.soft");

    Pipeline q = getPipelineFromID("q");
    EXPECT_EQ(q.default_samplerate, 0u);
    EXPECT_EQ(q.live_steps, (std::vector<int>{1, 2}));
    EXPECT_TRUE(q.live_server_steps.empty());
    EXPECT_EQ(q.live_pkt_size, -1);
    EXPECT_THROW(getPipelineFromID("r"), std::runtime_error);
}

// The user's file holds only differences: they merge over the system pipelines, are saved
// as differences, and load back to the very same descriptions.
TEST_F(PipelineFiles, UserDifferencesRoundTrip)
{
    const std::map<std::string, std::string> files = {
        {"a.json", "{\"one\": " + pipelineText("One", R"("live": [1], )") + ", \"two\": " + pipelineText("Two") + "}"}};
    struct Case
    {
        std::string name;
        std::function<void()> edit; // on pipelines_json after loading
        std::vector<std::string> ids;
    };
    const std::vector<Case> cases = {
        {"no edits", [] {}, {"one", "two"}},
        {"changed value", [] { pipelines_json["one"]["work"]["soft"]["parameters"] = {{"gain", 7}}; }, {"one", "two"}},
        {"added pipeline", [] { pipelines_json["three"] = nlohmann::ordered_json::parse(pipelineText("Three")); }, {"one", "three", "two"}},
        {"removed pipeline", [] { pipelines_json.erase("two"); }, {"one"}},
        {"renamed", [] { pipelines_json["two"]["name"] = "Alpha two"; }, {"two", "one"}},
    };
    std::string user_file = corvane::user_path + "/pipelines.json";
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(corvane::user_path);
        load(files);
        EXPECT_EQ(user_cfg_path, user_file);
        c.edit();
        savePipelines(); // creates the user directory too
        auto edited = pipelines_json;

        auto ids = load(files);
        EXPECT_EQ(ids, c.ids);
        EXPECT_EQ(pipelines_json, edited);
        auto stored = loadJsonFile(user_file);
        if (c.name == "no edits")
        {
            EXPECT_TRUE(stored.is_null()) << stored.dump();
        }
        else
        {
            EXPECT_EQ(stored, perform_json_diff(pipelines_system_json, pipelines_json));
        }
    }

    // A broken user file leaves the system pipelines.
    writeText(user_file, "{ not json");
    test_support::LogCapture log;
    EXPECT_EQ(load(files), (std::vector<std::string>{"one", "two"}));
    EXPECT_TRUE(log.contains("Error loading user pipelines: ")) << log.all();
}

// A user file that cannot be read leaves the shipped pipelines, and the warning names the file
// with the reason: a loop of links is not passed over as if nothing were there, and a file
// that holds no object of pipelines is no file of no changes.
TEST_F(PipelineFiles, AUserFileThatCannotBeReadIsNamedWithItsReason)
{
    const std::map<std::string, std::string> files = {{"a.json", "{\"one\": " + pipelineText("One") + "}"}};
    const std::string user_file = corvane::user_path + "/pipelines.json";
    struct Case
    {
        const char *what;
        std::function<void()> make;
        const char *reason;
    } cases[] = {
        {"a folder", [&] { std::filesystem::create_directories(user_file); }, "it is a folder, not a file"},
        {"a loop of links", [&] { std::filesystem::create_symlink(user_file, user_file); }, "Too many levels of symbolic links"},
        {"not JSON", [&] { writeText(user_file, "{ not json"); }, "parse error"},
        {"a list", [&] { writeText(user_file, "[1, 2]"); }, "it holds a list where an object of named members ({ ... }) belongs"},
        {"a number", [&] { writeText(user_file, "5"); }, "it holds a single value where an object"},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(corvane::user_path);
        std::filesystem::create_directories(corvane::user_path);
        c.make();
        test_support::LogCapture log;
        EXPECT_EQ(load(files), (std::vector<std::string>{"one"}));
        const std::string all = log.all();
        const std::string said = "Error loading user pipelines: " + user_file + " cannot be read, only the shipped pipelines are loaded: ";
        const size_t at = all.find(said);
        ASSERT_NE(at, std::string::npos) << all;
        const std::string line = all.substr(at, all.find('\n', at) - at);
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
    }

    // What a save of no changes leaves is read as no changes.
    std::filesystem::remove_all(corvane::user_path);
    writeText(user_file, "null");
    test_support::LogCapture log;
    EXPECT_EQ(load(files), (std::vector<std::string>{"one"}));
    EXPECT_FALSE(log.contains("Error loading user pipelines")) << log.all();
}

// A quoted include name is replaced by the include's text wherever it stands: a small file
// naming a large include many times made gigabytes at every start. A file whose includes
// would make more than a pipeline file may is refused whole, naming it and the bound, and the
// other files load as after any file that fails; within the bound the text is what it was.
TEST_F(PipelineFiles, IncludesMayNotMakeMoreTextThanAPipelineFileMay)
{
    const std::string fragment = R"({"samplerate": {"type": "samplerate", "value": 6000000}})";
    // A pipeline of `copies` levels, each naming `name`.
    auto naming = [&](const std::string &name, size_t copies, const std::string &id = "many") {
        std::string levels;
        for (size_t i = 0; i < copies; i++)
            levels += "\"l" + std::to_string(i) + "\": {\"module\": \"test_sample_demod\", \"parameters\": \"" + name + "\"}, ";
        return "{\"" + id + "\": {\"name\": \"Many\", \"parameters\": \"" + name + "\", \"work\": {" + levels + "\"baseband\": {}}}}";
    };
    std::string distinct = "{";
    for (int i = 0; i < 65; i++)
        distinct += "\"p" + std::to_string(i) + "\": \"i" + std::to_string(i) + ".json.inc\", ";
    distinct += "\"x\": 1}";
    std::map<std::string, std::string> many_includes = {{"a.json", distinct}, {"ok.json", "{\"ok\": " + pipelineText("Ok") + "}"}};
    for (int i = 0; i < 65; i++)
        many_includes["i" + std::to_string(i) + ".json.inc"] = "1";

    const std::string mebibyte = "{\"filler\": \"" + std::string((1 << 20) - 14, 'x') + "\"}";
    const std::string thousand_big = naming("big.json.inc", 999);
    const size_t big_expanded = thousand_big.size() + 1000 * (mebibyte.size() - std::string("\"big.json.inc\"").size());
    struct Case
    {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> ids;
        std::string logged;
    };
    const std::vector<Case> cases = {
        {"a 1 MiB include named 1,000 times",
         {{"a.json", thousand_big}, {"big.json.inc", mebibyte}, {"ok.json", "{\"ok\": " + pipelineText("Ok") + "}"}},
         {"ok"},
         "Error loading system pipeline file: SYS/a.json: naming big.json.inc 1000 times makes " + std::to_string(big_expanded) +
             " bytes of text, more than the 16777216 a pipeline file may make with its includes"},
        {"an include named at more places than a file may", {{"a.json", naming("common.json.inc", 4096)}, {"common.json.inc", fragment}}, {}, "Error loading system pipeline file: SYS/a.json: names includes at more than 4096 places"},
        {"more includes than a file may name", many_includes, {"ok"}, "Error loading system pipeline file: SYS/a.json: names more than 64 includes"},
        {"an include named 1,000 times within the bound", {{"a.json", naming("common.json.inc", 999)}, {"common.json.inc", fragment}}, {"many"}, ""},
    };
    for (const auto &c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto peak = loadInAChild(c.files);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(std::string(peak.report.ids), spaced(c.ids));
        std::string logged = c.logged;
        if (auto at = logged.find("SYS"); at != std::string::npos)
            logged.replace(at, 3, system);
        const std::string warnings = peak.report.warnings;
        EXPECT_EQ(warnings.substr(0, warnings.find('\n')), logged);
        EXPECT_LT(peak.grew_kib, 100 << 10) << "grew by " << peak.grew_kib << " KiB";
        EXPECT_LT(peak.report.cpu_seconds, 10) << "took " << peak.report.cpu_seconds << " s";
    }

    // Within the bound every place takes the include's text, as the parsed pipeline shows.
    load({{"a.json", naming("common.json.inc", 3)}, {"common.json.inc", fragment}});
    const Pipeline many = getPipelineFromID("many");
    EXPECT_EQ(many.parameters, nlohmann::json::parse(fragment));
    ASSERT_EQ(many.steps.size(), 4u);
    for (size_t i = 0; i < 3; i++)
        EXPECT_EQ(many.steps[i].parameters, nlohmann::json::parse(fragment)) << i;

    // An include larger than the bound is refused before it is read.
    std::filesystem::remove_all(system);
    std::filesystem::create_directories(system);
    writeText(system + "/a.json", naming("huge.json.inc", 0));
    writeText(system + "/huge.json.inc", "");
    std::filesystem::resize_file(system + "/huge.json.inc", (16 << 20) + 1);
    test_support::LogCapture log;
    loadPipelines(system);
    EXPECT_TRUE(log.contains("Error loading system pipeline file: " + system + "/a.json: its include huge.json.inc holds 16777217 bytes of text, more than the 16777216 "
                             "a pipeline file may make with its includes"))
        << log.all();
}

// A pipe among the files held every start until someone wrote to it; it is passed over as a
// file that cannot be read.
TEST_F(PipelineFiles, APipeAmongTheFilesIsPassedOver)
{
    test_support::LogCapture log;
    std::filesystem::create_directories(system);
    writeText(system + "/ok.json", "{\"ok\": " + pipelineText("Ok") + "}");
    ASSERT_EQ(mkfifo((system + "/pipe.json").c_str(), 0600), 0);
    const std::string folder = system;
    EXPECT_TRUE(test_support::finishesWithin([folder] { loadPipelines(folder); }, std::chrono::seconds(10)));
    EXPECT_TRUE(log.contains("Error loading system pipeline file: " + system + "/pipe.json: cannot be read: it is not a regular file")) << log.all();
    EXPECT_NO_THROW(getPipelineFromID("ok"));
}

// Every command, help included, reads the pipeline files at its start. Each file was held to
// what it may make with its includes, the files together were not: ten files of a kilobyte
// naming one include of 9.85 MB took 2.6 GB and 50 s at every start. The files of a folder are
// held together to the bound of one file, those past it refused naming the folder, and what
// their documents take is held too; files within the bounds together load as before.
TEST_F(PipelineFiles, TheFilesOfAFolderAreHeldTogetherToWhatOneFileMayMake)
{
    const size_t include_bytes = 9850000;
    // The parameters of a pipeline, filled to `include_bytes` as a list of small objects, as an
    // object of many members, or as one long text.
    auto list = [&] {
        std::string text = "[";
        for (size_t i = 0; text.size() < include_bytes; i++)
            text += "{\"v\": " + std::to_string(i) + "}, ";
        return text + "{}]";
    };
    auto members = [&] {
        std::string text = "{";
        for (size_t i = 0; text.size() < include_bytes; i++)
            text += "\"k" + std::to_string(i) + "\": {\"type\": \"int\", \"value\": " + std::to_string(i) + "}, ";
        return text + "\"last\": 0}";
    };
    auto filler = [](size_t bytes) { return "{\"filler\": \"" + std::string(bytes, 'x') + "\"}"; };
    // Files named `first` on, each of a kilobyte, one pipeline each naming `include` as its
    // parameters; and ok.json after them.
    auto naming = [&](const std::string &include, const std::string &text, char first, char last) {
        std::map<std::string, std::string> files = {{include, text}, {"ok.json", "{\"ok\": " + pipelineText("Ok") + "}"}};
        for (char c = first; c <= last; c++)
        {
            std::string file = "{\"" + std::string(1, c) + "\": {\"name\": \"" + std::string(1, c) + "\", \"parameters\": \"" + include +
                               "\", \"work\": {\"baseband\": {}, \"soft\": {\"module\": \"test_sample_demod\"}}}}";
            files[std::string(1, c) + ".json"] = file + std::string(1024 - file.size(), ' ');
        }
        return files;
    };
    auto beyondTheFolder = [&](char file, size_t total) {
        return "SYS/" + std::string(1, file) + ".json: the pipeline files of SYS would make " + std::to_string(total) +
               " bytes of text together with it, more than the 16777216 they may make together";
    };
    const std::string big_list = list(), big_members = members();
    struct Case
    {
        std::string name;
        std::map<std::string, std::string> files;
        std::vector<std::string> ids;
        std::vector<std::string> logged; // each among the warnings
    };
    const size_t list_text = 1024 - std::string("\"big.json.inc\"").size() + big_list.size();
    const size_t members_text = 1024 - std::string("\"big.json.inc\"").size() + big_members.size();
    const size_t filler_text = 1024 - std::string("\"big.json.inc\"").size() + filler(5 << 20).size();
    const std::vector<Case> cases = {
        {"ten files naming one list of 9.85 MB",
         naming("big.json.inc", big_list, 'a', 'j'),
         {"ok"},
         {"SYS/a.json needs more than 67108864 bytes of memory", beyondTheFolder('b', 2 * list_text), beyondTheFolder('j', 2 * list_text)}},
        {"ten files naming one object of 9.85 MB of members",
         naming("big.json.inc", big_members, 'a', 'j'),
         {"ok"},
         {"SYS/a.json needs more than 67108864 bytes of memory", beyondTheFolder('b', 2 * members_text), beyondTheFolder('j', 2 * members_text)}},
        {"four files naming a text of 5 MiB, three of which fit together",
         naming("big.json.inc", filler(5 << 20), 'a', 'd'),
         {"a", "b", "c", "ok"},
         {beyondTheFolder('d', 4 * filler_text)}},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto peak = loadInAChild(c.files);
        ASSERT_GE(peak.grew_kib, 0) << "the child did not end normally";
        EXPECT_EQ(std::string(peak.report.ids), spaced(c.ids));
        for (std::string logged : c.logged)
        {
            for (size_t at = logged.find("SYS"); at != std::string::npos; at = logged.find("SYS"))
                logged.replace(at, 3, system);
            EXPECT_NE(std::string(peak.report.warnings).find(logged), std::string::npos) << logged << "\nin\n" << peak.report.warnings;
        }
        // The three pipelines of 5 MiB each are held three times (the files' documents, the
        // merged ones, the parsed records): some 50 MB.
        EXPECT_LT(peak.grew_kib, 200 << 10) << "grew by " << peak.grew_kib << " KiB";
        EXPECT_LT(peak.report.cpu_seconds, 10) << "took " << peak.report.cpu_seconds << " s";
    }
}
