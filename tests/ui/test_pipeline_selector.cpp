// Editable parameters and the pipeline selector: values in and out, type errors, the
// parameter list of a chosen pipeline, favourites, and the hand-off of an offline run; then
// the selector in the window, edited through its widgets.

#include "bare_input.h"
#include "test_window.h"
#include "ui_harness.h"
#include "ui_harness_input.h"

#include "core/config.h"
#include "core/event_bus.h"
#include "core/ui_events.h"
#include "explorer/tree_events.h"
#include "pipeline/pipeline.h"
#include "pipeline/params.h"
#include "pipeline/pipeline_selector.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "widgets/file_select.h"
#include "widgets/notated_num.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <thread>

using corvane::params::EditableParameter;
using nlohmann::json;

namespace
{
    // Builds a parameter from the description only to see whether the constructor throws. The
    // exception's text is returned, and an empty string means the description was accepted, so a
    // search for a non-empty message in it fails.
    std::string errorOf(const json &description)
    {
        try
        {
            EditableParameter p(description);
        }
        catch (std::exception &e)
        {
            return e.what();
        }
        return "";
    }

    // The loaded pipelines and the configuration members the selector reads, replaced for a
    // test and put back afterwards.
    // The runs a selector hands over become the program's processing nodes, which run on
    // their own threads: each is waited for, so that what it logs as it ends (a failure's
    // toast) lands in the test that started it and not over the next one's window.
    class RunsWaitedFor
    {
    public:
        // Both handlers capture this, so the object must stay in place while they are registered;
        // the destructor takes them off before the counters go.
        RunsWaitedFor()
        {
            on_added = corvane::eventBus->register_handler<corvane::explorer::ExplorerAddHandlerEvent>(
                [this](const corvane::explorer::ExplorerAddHandlerEvent &e) {
                    // Other nodes can be added to the explorer as well; counting only those marked
                    // as processing keeps started comparable with ended.
                    if (e.is_processing)
                        started++;
                });
            on_done = corvane::eventBus->register_handler<corvane::SetIsDoneProcessingEvent>([this](const corvane::SetIsDoneProcessingEvent &) { ended++; });
        }
        // Waits first and unregisters afterwards: with the done handler gone, ended could no
        // longer catch up with started.
        ~RunsWaitedFor()
        {
            waitForAll();
            corvane::eventBus->unregister_handler(on_added);
            corvane::eventBus->unregister_handler(on_done);
        }
        // Polls every 10 ms until as many runs have ended as were started. The counters only grow,
        // so it can be called again: SelectorWorld calls it before restoring the globals, and this
        // class's destructor calls it once more.
        void waitForAll()
        {
            // A run that hangs costs a failed expectation after 25 seconds and not a test program
            // that never ends. The steady clock keeps the wait independent of changes to the
            // system time.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(25);
            while (ended.load() < started.load() && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_GE(ended.load(), started.load()) << "a run handed over was still going at the deadline";
        }

    private:
        // Atomic because the counts may be raised on a run's thread while the test's thread reads
        // them in the wait loop.
        std::atomic<int> started{0}, ended{0};
        uint64_t on_added = 0, on_done = 0;
    };

    // Sets up the global pipelines and configuration for one test, for as long as the object
    // lives. Worlds may be nested: each saves what it finds, so the inner one, destroyed first,
    // puts the outer one's state back. A selector should be built after its world and so be
    // destroyed before it.
    struct SelectorWorld
    {
        // Declared first so that it is built first and destroyed last: runs are counted from
        // before the globals change until after they are restored.
        RunsWaitedFor runs;
        // Copied by the member initialiser, which runs before the constructor's body replaces the
        // global list.
        std::vector<corvane::pipeline::Pipeline> saved_pipelines = corvane::pipeline::pipelines;
        nlohmann::ordered_json saved_cfg;

        // A null favourites argument stands for a user who has none, and the whole "user" section
        // is emptied. Any other value, even a malformed one, is stored as it is, which lets a test
        // try out bad lists.
        SelectorWorld(std::vector<corvane::pipeline::Pipeline> pipelines, nlohmann::ordered_json defaults, nlohmann::ordered_json favourites = nullptr)
        {
            corvane::pipeline::pipelines = pipelines;
            // Held to the end of the constructor, so that the copy and the changes are one step to
            // other threads that take the lock.
            auto lock = corvane::corvane_cfg.lockForEdit();
            saved_cfg = corvane::corvane_cfg.main_cfg;
            auto &cfg = corvane::corvane_cfg.main_cfg;
            // Indexing by name below throws on a value that is neither null nor an object, so
            // anything else is replaced by an empty object first.
            if (!cfg.is_object())
                cfg = nlohmann::ordered_json::object();
            cfg["user_interface"]["default_offline_parameters"] = defaults;
            if (favourites.is_null())
                cfg["user"] = nlohmann::ordered_json::object();
            else
                cfg["user"]["favourite_pipelines"] = favourites;
        }
        // The runs are waited for before anything is put back, so that none of them sees the
        // pipelines or the configuration change under it.
        ~SelectorWorld()
        {
            runs.waitForAll();
            corvane::pipeline::pipelines = saved_pipelines;
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg = saved_cfg;
        }
        // Replaces the whole setting and not just its value, so it works even where the
        // configuration had no such entry. The world's destructor restores the old one with the
        // rest of the configuration.
        static void setAdvanced(bool on)
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg["user_interface"]["advanced_mode"] = {{"type", "bool"}, {"name", "Advanced mode"}, {"value", on}};
        }
    };

    // Makes a pipeline with one step per level. The first step has no module, later ones get
    // "module_" and the level's name, and each starts with its level as its only parameter:
    // {"baseband", "soft"} gives a step without a module and then "module_soft" with {"level":
    // "soft"}.
    corvane::pipeline::Pipeline pipeline(const std::string &id, const std::string &name, json parameters, std::vector<std::string> levels, bool live = false)
    {
        corvane::pipeline::Pipeline p;
        p.id = id;
        p.name = name;
        p.parameters = parameters;
        p.live = live;
        for (size_t i = 0; i < levels.size(); i++)
            p.steps.push_back({levels[i], i == 0 ? "" : "module_" + levels[i], json{{"level", levels[i]}}, ""});
        return p;
    }

    // Default rows that differ in what a live selector does with them: "no_live" is true on the
    // first, false on the second and absent on the third. The ordered type keeps them in this
    // order, which the tests on the row lists rely on.
    nlohmann::ordered_json defaultParameters()
    {
        return nlohmann::ordered_json::parse(R"({
            "samplerate": {"type": "notated_int", "name": "Samplerate", "value": 6000000, "units": "sps", "no_live": true},
            "baseband_format": {"type": "baseband_type", "name": "Baseband Format", "value": "cf32", "no_live": false},
            "dc_block": {"type": "bool", "name": "DC Block", "value": false}
        })");
    }

    // The names alone, in row order, so that one comparison checks both which rows exist and how
    // they are arranged.
    std::vector<std::string> keys(const std::vector<std::pair<std::string, EditableParameter>> &list)
    {
        std::vector<std::string> out;
        for (auto &p : list)
            out.push_back(p.first);
        return out;
    }
} // namespace

TEST(EditableParameter, BuildsEveryKindFromItsDescription)
{
    struct Case
    {
        json description;
        json value; // what getValue gives
    };
    // Besides one plain value per kind, the rows fix the fallbacks: a missing text is empty, a
    // missing number 0, a missing timestamp -1, and a missing or unknown option the first one, or
    // empty text when there are none. Whole numbers are cut towards zero, so 2.9 gives 2 and -2.9
    // gives -2; 4294967298 is 2^32 + 2 and leaves 2.
    const Case cases[] = {
        {{{"type", "string"}, {"name", "Name"}, {"value", "NOAA 19"}}, "NOAA 19"},
        {{{"type", "string"}, {"name", "Name"}}, ""},
        {{{"type", "password"}, {"name", "Key"}, {"value", "s3cret"}}, "s3cret"},
        {{{"type", "int"}, {"name", "N"}, {"value", 2.9}}, 2},
        {{{"type", "int"}, {"name", "N"}, {"value", -2.9}}, -2},
        {{{"type", "int"}, {"name", "N"}, {"value", true}}, 1},
        {{{"type", "int"}, {"name", "N"}, {"value", 4294967298LL}}, 2}, // the low 32 bits
        {{{"type", "int"}, {"name", "N"}}, 0},
        {{{"type", "float"}, {"name", "F"}, {"value", 3}}, 3.0},
        {{{"type", "float"}, {"name", "F"}, {"value", 0.25}}, 0.25},
        {{{"type", "bool"}, {"name", "B"}, {"value", true}}, true},
        {{{"type", "options"}, {"name", "O"}, {"options", {"a", "b", "c"}}, {"value", "b"}}, "b"},
        {{{"type", "options"}, {"name", "O"}, {"options", {"a", "b", "c"}}}, "a"},
        {{{"type", "options"}, {"name", "O"}, {"options", {"a", "b", "c"}}, {"value", "z"}}, "a"},
        {{{"type", "options"}, {"name", "O"}, {"options", json::array()}}, ""},
        {{{"type", "path"}, {"name", "P"}, {"is_directory", false}, {"value", "/tmp/x.cadu"}}, "/tmp/x.cadu"},
        {{{"type", "timestamp"}, {"name", "T"}}, -1.0},
        {{{"type", "timestamp"}, {"name", "T"}, {"value", 1700000000.5}}, 1700000000.5},
        {{{"type", "notated_int"}, {"name", "F"}, {"value", 137100000}, {"units", "Hz"}}, 137100000},
        {{{"type", "notated_int"}, {"name", "F"}}, 0},
        {{{"type", "color"}, {"name", "C"}, {"value", {0.5, 0.25, 1.0}}}, json::array({0.5, 0.25, 1.0})},
        {{{"type", "color"}, {"name", "C"}, {"value", {0.5}}}, json::array({0.5, 0.0, 0.0})},
        {{{"type", "baseband_type"}, {"name", "Fmt"}, {"value", "s16"}}, "cs16"},
        {{{"type", "baseband_type"}, {"name", "Fmt"}, {"value", "wav"}}, "wav"},
        {{{"type", "baseband_type"}, {"name", "Fmt"}}, "cf32"}, // a recording's format, read from the file
        {{{"type", "labeled_options"}, {"name", "L"}, {"options", json::array({json::array({"400000", "Low"}), json::array({"800000", "High"})})}, {"value", "800000"}}, "800000"},
        {{{"type", "labeled_options"}, {"name", "L"}, {"options", json::array({json::array({"400000", "Low"}), json::array({"800000", "High"})})}}, "400000"},
        {{{"type", "labeled_options"}, {"name", "L"}, {"options", json::array()}}, ""},
    };
    for (const Case &c : cases)
    {
        EditableParameter p(c.description);
        // nlohmann compares numbers by value across its integer and floating types, so 3 equals
        // 3.0 here: the check is on the value, not on how it is stored.
        EXPECT_EQ(p.getValue(), c.value) << c.description.dump();
        EXPECT_EQ(p.name, c.description["name"]);
    }

    // Two rows from one description keep their own widgets.
    const json d = {{"type", "string"}, {"name", "Same"}};
    // ImGui tells widgets apart by their ids, so two rows with the same name and the same id would
    // react as one.
    EXPECT_NE(EditableParameter(d).imgui_id, EditableParameter(d).imgui_id);
    // Searching backwards from position 0 can only match at the very start, so this asks whether
    // the id begins with "##", the mark after which ImGui draws nothing of a label.
    EXPECT_EQ(EditableParameter(d).imgui_id.rfind("##", 0), 0u);
    EXPECT_EQ(EditableParameter({{"type", "bool"}, {"name", "B"}, {"description", "Tip"}}).description, "Tip");
}

TEST(EditableParameter, RefusesDescriptionsAndValuesOfTheWrongType)
{
    struct Case
    {
        json description;
        // Only a part of the message: nlohmann puts its own prefix with an error number before the
        // text, which is why the loop searches and does not compare.
        std::string error;
    };
    // The members each kind cannot do without: a type and a name for all, the options array, a
    // path's value and its is_directory flag, a colour's array. A true is refused as a float
    // although the table in the test above takes it as an int, because nlohmann converts booleans
    // to integers but not to floating-point numbers.
    const Case cases[] = {
        {{{"name", "No type"}}, "type must be string, but is null"},
        {{{"type", "string"}}, "type must be string, but is null"},
        {{{"type", 5}, {"name", "x"}}, "type must be string, but is number"},
        {{{"type", "int"}, {"name", "N"}, {"value", "12"}}, "type must be number, but is string"},
        {{{"type", "float"}, {"name", "F"}, {"value", true}}, "type must be number, but is boolean"},
        {{{"type", "bool"}, {"name", "B"}, {"value", 1}}, "type must be boolean, but is number"},
        {{{"type", "options"}, {"name", "O"}}, "type must be array, but is null"},
        {{{"type", "path"}, {"name", "P"}, {"is_directory", true}}, "type must be string, but is null"},
        {{{"type", "path"}, {"name", "P"}, {"value", "/tmp"}}, "type must be boolean, but is null"},
        {{{"type", "color"}, {"name", "C"}}, "type must be array, but is null"},
        {{{"type", "baseband_type"}, {"name", "Fmt"}, {"value", "mp3"}}, "Unknown baseband type mp3"},
        {{{"type", "labeled_options"}, {"name", "L"}, {"options", json::array({json::array({"a", "A"})})}, {"manual", "yes"}}, "type must be boolean, but is string"},
    };
    for (const Case &c : cases)
        EXPECT_NE(errorOf(c.description).find(c.error), std::string::npos) << c.description.dump() << " gave " << errorOf(c.description);

    // A kind that does not exist: logged, drawn as its name only, no value, nothing taken.
    test_support::LogCapture log;
    // The capture has to exist before this line, as the message is logged during construction.
    // Unlike a wrong type, an unknown kind does not throw.
    EditableParameter odd({{"type", "slider"}, {"name", "Odd"}, {"value", 3}});
    EXPECT_TRUE(log.hasLine("Invalid options on EditableParameter!", slog::LOG_ERROR));
    EXPECT_TRUE(odd.getValue().is_null());
    // Must neither throw nor store: the value is still null afterwards.
    odd.setValue("anything");
    EXPECT_TRUE(odd.getValue().is_null());

    // setValue refuses before storing anything.
    struct SetCase
    {
        json description, bad;
    };
    // Each description holds a value that differs from the kind's fallback, such as 7 and not 0 or
    // "b" and not "a", so a refused value that reset the parameter would show as well as one that
    // was stored.
    const SetCase sets[] = {
        {{{"type", "int"}, {"name", "N"}, {"value", 7}}, "8"},
        {{{"type", "float"}, {"name", "F"}, {"value", 7}}, false},
        {{{"type", "bool"}, {"name", "B"}, {"value", true}}, "false"},
        {{{"type", "string"}, {"name", "S"}, {"value", "kept"}}, 5},
        {{{"type", "options"}, {"name", "O"}, {"options", {"a", "b"}}, {"value", "b"}}, 1},
        {{{"type", "path"}, {"name", "P"}, {"is_directory", false}, {"value", "/x"}}, nullptr},
        {{{"type", "notated_int"}, {"name", "N"}, {"value", 9}}, "9k"},
        {{{"type", "color"}, {"name", "C"}, {"value", {1, 0, 0}}}, "red"},
        {{{"type", "baseband_type"}, {"name", "Fmt"}, {"value", "cu8"}}, "flac"},
    };
    for (const SetCase &s : sets)
    {
        EditableParameter p(s.description);
        // Taken as a copy before the attempt, so that the comparison after the throw has something
        // independent to go by.
        const json before = p.getValue();
        EXPECT_ANY_THROW(p.setValue(s.bad)) << s.description.dump();
        EXPECT_EQ(p.getValue(), before) << s.description.dump();
    }
}

TEST(EditableParameter, ChoicesFollowTheirValues)
{
    // Options: the last equal option wins; an unknown text keeps the choice.
    EditableParameter options({{"type", "options"}, {"name", "O"}, {"options", {"a", "b", "a"}}, {"value", "a"}});
    // "a" stands at index 0 and at index 2; the search does not stop at the first match, so index
    // 2 is chosen.
    EXPECT_EQ(options.selected_option, 2);
    // ImGui's combo takes its entries as one string with a zero byte after each. The length is
    // given because a plain literal would end at the first zero: three entries of one letter and
    // one zero make 6.
    EXPECT_EQ(options.combo_items, std::string("a\0b\0a\0", 6));
    options.setValue("b");
    EXPECT_EQ(options.getValue(), "b");
    options.setValue("nope");
    EXPECT_EQ(options.getValue(), "b");

    // Labeled options: a manual value that is no pair's selects "Custom" and keeps the text.
    const json rates = {{"type", "labeled_options"}, {"name", "Rate"}, {"options", json::array({json::array({"400000", "Low"}), json::array({"800000", "High"})})}, {"manual", true}};
    json with_value = rates;
    with_value["value"] = "123456";
    EditableParameter manual(with_value);
    // The pairs take indices 0 and 1, so the added "Custom" entry is index 2.
    EXPECT_EQ(manual.selected_option, 2);
    // Built from the labels, not the values: 4 bytes for "Low", 5 for "High" and 7 for "Custom",
    // zeros included, make 16.
    EXPECT_EQ(manual.combo_items, std::string("Low\0High\0Custom\0", 16));
    EXPECT_EQ(manual.getValue(), "123456");
    manual.setValue("400000");
    // A text that equals a pair's value leaves "Custom" for that pair again, and the next unknown
    // text goes back to it.
    EXPECT_EQ(manual.selected_option, 0);
    manual.setValue("7");
    EXPECT_EQ(manual.selected_option, 2);

    json fixed = rates;
    fixed["manual"] = false;
    fixed["value"] = "800000";
    EditableParameter chosen(fixed);
    EXPECT_EQ(chosen.selected_option, 1);
    chosen.setValue("999"); // no pair, no custom entry: the choice stays, the text is taken
    EXPECT_EQ(chosen.selected_option, 1);
    EXPECT_EQ(chosen.getValue(), "999");

    EditableParameter stamp({{"type", "timestamp"}, {"name", "T"}});
    // A whole number is taken although the kind gives its value back as a floating-point one.
    stamp.setValue(1700000000);
    EXPECT_EQ(stamp.getValue(), 1700000000.0);
    EditableParameter freq({{"type", "notated_int"}, {"name", "F"}, {"units", "Hz"}});
    freq.setValue(137900000);
    // The widget's text has to follow a value set from code, or the field would go on showing the
    // old number: 137900000 with the unit Hz is written as 137.9 MHz.
    EXPECT_EQ(freq.notated_int->text, "137.9 MHz");
    EditableParameter fmt({{"type", "baseband_type"}, {"name", "Fmt"}, {"value", "cf32"}});
    fmt.setValue("ziq");
    EXPECT_EQ(fmt.getValue(), "ziq");
}

TEST(PipelineSelector, BuildsTheParameterListOfTheChosenPipeline)
{
    test_support::TempDir dir;
    // The file's name is what matters: "2.4M" and the ending "cs16" are to be read as sample rate
    // and format further down. The zero bytes only give the file some content.
    std::ofstream(dir.file("pass_2.4M.cs16")) << std::string(64, '\0');
    // The three members of alpha_test take different ways into the list: samplerate has a value
    // but no type, symbolrate has a type and no default of its name, and dc_block has a type, a
    // default of its name and no value.
    SelectorWorld world({pipeline("alpha_test", "Alpha Test",
                                  {{"samplerate", {{"value", 2000000}}},
                                   {"symbolrate", {{"type", "int"}, {"name", "Symbol rate"}, {"value", 72000}}},
                                   {"dc_block", {{"type", "bool"}, {"name", "DC block"}}}},
                                  {"baseband", "soft", "cadu", "products"}, true),
                         pipeline("beta_test", "Beta Test", nullptr, {"baseband", "soft"})},
                        defaultParameters());

    // The constructor's argument chooses between offline, false, and live, true.
    corvane::PipelineUISelector offline(false);
    EXPECT_EQ(offline.selected_pipeline.id, "alpha_test") << "the first pipeline to start with";
    EXPECT_EQ(keys(offline.default_parameters), (std::vector<std::string>{"samplerate", "baseband_format", "dc_block"}));
    // The pipeline's value goes to the default row; no second row, and a member without a
    // value leaves the default's value as it was.
    EXPECT_EQ(keys(offline.pipeline_parameters), std::vector<std::string>{"symbolrate"});
    // 2000000 replaces the default's 6000000, dc_block keeps the default's false, and symbolrate
    // comes from its own row: getParameters merges both lists into one object.
    json values = offline.getParameters();
    EXPECT_EQ(values["samplerate"], 2000000);
    EXPECT_EQ(values["dc_block"], false);
    EXPECT_EQ(values["symbolrate"], 72000);
    // The last level, "products", is left out, since there is nothing after it to process. The
    // others take 9, 5 and 5 bytes with their zeros, 19 together.
    EXPECT_EQ(offline.input_levels_items, std::string("baseband\0soft\0cadu\0", 19));

    // What the input file's name says outweighs the pipeline's values.
    offline.input_file_select.setPath(dir.file("pass_2.4M.cs16"));
    // The pipeline is chosen again after the path is set so that the list is rebuilt with the file
    // name at hand: samplerate goes from the pipeline's 2000000 to 2400000, and the format from
    // cf32 to cs16.
    offline.select_pipeline("alpha_test");
    values = offline.getParameters();
    EXPECT_EQ(values["samplerate"], 2400000);
    EXPECT_EQ(values["baseband_format"], "cs16");

    // Unknown ids change nothing; values go to every parameter of their name, others are ignored.
    {
        test_support::LogCapture log;
        offline.select_pipeline("no_such_pipeline");
        EXPECT_TRUE(log.hasLine("Could not find pipeline no_such_pipeline!", slog::LOG_ERROR));
        EXPECT_EQ(offline.selected_pipeline.id, "alpha_test");
    }
    // Index 2 is "cadu", valid for alpha_test but beyond what beta_test offers; it is set here for
    // the switch of pipeline below.
    offline.input_level_index = 2;
    // symbolrate is a pipeline row and dc_block a default row, so the call has to reach both
    // lists.
    offline.setParameters({{"symbolrate", 36000}, {"unheard_of", 1}, {"dc_block", true}});
    values = offline.getParameters();
    EXPECT_EQ(values["symbolrate"], 36000);
    EXPECT_EQ(values["dc_block"], true);
    EXPECT_FALSE(values.contains("unheard_of"));
    // The type error of the single parameter comes through to the caller and is not swallowed on
    // the way.
    EXPECT_ANY_THROW(offline.setParameters({{"dc_block", "yes"}}));

    // Another pipeline: fresh pipeline rows, default values kept, levels cut to what it offers.
    offline.select_pipeline("beta_test");
    EXPECT_TRUE(offline.pipeline_parameters.empty());
    // The true set through setParameters above outlives the switch, because default rows belong to
    // the selector and are not rebuilt with the pipeline's.
    EXPECT_EQ(offline.getParameters()["dc_block"], true);
    // Of beta_test's two levels the last is dropped as before, which leaves one entry of 8 letters
    // and a zero.
    EXPECT_EQ(offline.input_levels_items, std::string("baseband\0", 9));
    EXPECT_EQ(offline.input_level_index, 0) << "a level the pipeline does not offer is not kept";

    // Live: no "no_live" defaults; only typed pipeline members become rows.
    corvane::PipelineUISelector live(true);
    // baseband_format carries "no_live": false and is left out all the same; only dc_block, which
    // has no such member, remains.
    EXPECT_EQ(keys(live.default_parameters), (std::vector<std::string>{"dc_block"})) << "\"no_live\" counts whatever its value";
    // samplerate has no type and dc_block belongs to a default row, so symbolrate is the only one
    // to get a row of its own.
    EXPECT_EQ(keys(live.pipeline_parameters), (std::vector<std::string>{"symbolrate"}));
}

// The two pipelines differ only in whether their dc_block member names a type. The default is
// false and both pipelines say true, so the value shows whether the member was applied.
TEST(PipelineSelector, LiveSelectorsTakeValuesOnlyFromUntypedMembers)
{
    SelectorWorld world({pipeline("typed", "Typed", {{"dc_block", {{"type", "bool"}, {"name", "DC"}, {"value", true}}}}, {"baseband", "soft"}, true),
                         pipeline("plain", "Plain", {{"dc_block", {{"value", true}}}}, {"baseband", "soft"}, true)},
                        defaultParameters());
    // Both selectors start with the first pipeline, "typed".
    corvane::PipelineUISelector offline(false), live(true);
    EXPECT_EQ(offline.getParameters()["dc_block"], true);
    // The typed member does not reach the live selector's default row, which stays at false, while
    // the offline selector took the same member's value.
    EXPECT_EQ(live.getParameters()["dc_block"], false);
    live.select_pipeline("plain");
    // Without a type the member only supplies a value, and the live selector takes it for its
    // default row; no pipeline row appears for it.
    EXPECT_EQ(live.getParameters()["dc_block"], true);
    EXPECT_TRUE(live.pipeline_parameters.empty());
}

TEST(PipelineSelector, NothingToOfferGivesNull)
{
    SelectorWorld world({pipeline("bare", "Bare", nullptr, {"baseband", "soft"})}, nullptr);
    corvane::PipelineUISelector s(false);
    // With neither default rows nor pipeline rows the result is null and not an empty object, so a
    // caller that expects an object has to allow for it.
    EXPECT_TRUE(s.getParameters().is_null());

    // And no pipeline at all: an empty selection, nothing to run.
    SelectorWorld empty({}, nullptr);
    corvane::PipelineUISelector none(false);
    EXPECT_TRUE(none.selected_pipeline.id.empty());
    std::string error;
    // The empty selection must end in a plain refusal and not in reading the steps of a pipeline
    // that is not there.
    EXPECT_FALSE(none.prepareOfflineRun(error));
}

TEST(PipelineSelector, FavouritesComeFromTheConfiguration)
{
    // Builds a fresh world and selector for each stored list and returns the indices by value,
    // since both are gone when the lambda ends.
    auto make = [](nlohmann::ordered_json stored) {
        SelectorWorld world({pipeline("a", "A", nullptr, {"baseband"}), pipeline("b", "B", nullptr, {"baseband"})}, nullptr, stored);
        corvane::PipelineUISelector s(false);
        return s.favourite_indices;
    };
    // The configuration names pipelines by id while the selector keeps positions in the loaded
    // list: "b" is at 1 and "a" at 0, the id "gone" is skipped, and the stored order is kept.
    EXPECT_EQ(make(nlohmann::ordered_json::array({"b", "gone", "a"})), (std::vector<int>{1, 0}));
    EXPECT_TRUE(make(nlohmann::ordered_json::array({1, 2})).empty()) << "a malformed list is ignored";
    // A single text in place of an array is ignored just like an array of numbers; neither may
    // throw out of the constructor.
    EXPECT_TRUE(make("b").empty());
}

TEST(PipelineSelector, HandsAnOfflineRunOverOnlyWithValidPaths)
{
    // Declared before the world and so destroyed after it: the folder outlives the world's wait
    // for the runs that use it.
    test_support::TempDir dir;
    std::ofstream(dir.file("in.cf32")) << std::string(64, '\0');
    SelectorWorld world({pipeline("alpha_test", "Alpha Test", {{"symbolrate", {{"type", "int"}, {"name", "Symbol rate"}, {"value", 72000}}}},
                                  {"baseband", "soft", "cadu"})},
                        defaultParameters());
    corvane::PipelineUISelector s(false);
    std::vector<corvane::pipeline::events::OfflineProcessingRequestEvent> received;
    // The handler writes to a local vector by reference, so it is unregistered as soon as the run
    // has been handed over.
    const uint64_t handler = corvane::eventBus->register_handler<corvane::pipeline::events::OfflineProcessingRequestEvent>(
        [&](const corvane::pipeline::events::OfflineProcessingRequestEvent &e) { received.push_back(e); });

    test_ui::BareContext ctx;
    // Draws the path fields for one frame without a real window. Every change of a path below is
    // followed by such a frame, so that the start sees the paths as the widgets do after drawing
    // them.
    auto drawPaths = [&]() {
        ctx.frame([&]() {
            ImGui::Begin("w");
            s.drawMainparams();
            ImGui::End();
        });
    };
    std::string error;
    drawPaths();
    // Neither path is set yet; the message names the input, the first of the two to be looked at.
    EXPECT_FALSE(s.startOfflineRun(error));
    EXPECT_EQ(error, "Input file is invalid!");
    s.output_dir_select.setPath(dir.path);
    drawPaths();
    EXPECT_FALSE(s.startOfflineRun(error));
    EXPECT_EQ(error, "Input file is invalid!") << "the input is looked at first";
    s.input_file_select.setPath(dir.file("in.cf32"));
    // The input is valid now and the output names an existing file, so the second check is the one
    // that refuses.
    s.output_dir_select.setPath(dir.file("in.cf32"));
    drawPaths();
    EXPECT_FALSE(s.startOfflineRun(error));
    EXPECT_EQ(error, "Output folder is invalid!");
    EXPECT_TRUE(received.empty());

    s.output_dir_select.setPath(dir.path);
    // Index 1 in the list of levels is "soft", which the event must carry as a name.
    s.input_level_index = 1;
    // Edits the selector's own copy of the step. The event has to bring this change along, which
    // the check on rs_i below confirms.
    s.selected_pipeline.steps[2].parameters["rs_i"] = 5; // an advanced edit
    drawPaths();
    ASSERT_TRUE(s.startOfflineRun(error));
    // Taken off directly after the start, and the event is expected in the vector already: the
    // hand-over has to reach its handlers before startOfflineRun returns.
    corvane::eventBus->unregister_handler(handler);
    ASSERT_EQ(received.size(), 1u);
    const auto &run = received[0];
    EXPECT_EQ(run.pipeline.id, "alpha_test");
    EXPECT_EQ(run.pipeline.steps[2].parameters["rs_i"], 5);
    EXPECT_EQ(run.input_level, "soft");
    EXPECT_EQ(run.input_file, dir.file("in.cf32"));
    EXPECT_EQ(run.output_dir, dir.path);
    // The event takes the same merged object that getParameters gives, defaults and pipeline rows
    // together.
    EXPECT_EQ(run.parameters, s.getParameters());
    EXPECT_EQ(run.parameters["symbolrate"], 72000);
}

TEST(PipelineSelector, AnOutputFolderNotThereYetIsMadeAndOneThatCannotBeIsReported)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("in.cf32")) << std::string(64, '\0');
    // A plain file, used both as an output path itself and as the parent of one that cannot be
    // created.
    std::ofstream(dir.file("a_file")) << "x";
    SelectorWorld world({pipeline("alpha_test", "Alpha Test", nullptr, {"baseband", "soft"})}, defaultParameters());
    corvane::PipelineUISelector s(false);
    std::vector<std::string> handed;
    const uint64_t handler = corvane::eventBus->register_handler<corvane::pipeline::events::OfflineProcessingRequestEvent>(
        [&](const corvane::pipeline::events::OfflineProcessingRequestEvent &e) { handed.push_back(e.output_dir); });
    test_ui::BareContext ctx;
    // One whole try at a start: sets both paths, draws them for a frame and starts. The input is
    // valid each time, so the outcome depends on the output path alone.
    auto attempt = [&](const std::string &out, std::string &error) {
        s.input_file_select.setPath(dir.file("in.cf32"));
        s.output_dir_select.setPath(out);
        ctx.frame([&]() {
            ImGui::Begin("w");
            s.drawMainparams();
            ImGui::End();
        });
        return s.startOfflineRun(error);
    };

    std::string error;
    // None of the three nested folders exists beforehand.
    EXPECT_TRUE(attempt(dir.file("runs/2026/first"), error)) << error;
    EXPECT_TRUE(std::filesystem::is_directory(dir.file("runs/2026/first"))) << "made with its parents";

    error.clear();
    // A folder cannot be made below a plain file, so the creation itself fails, which has its own
    // message and not the one for an invalid folder.
    EXPECT_FALSE(attempt(dir.file("a_file/out"), error));
    // Only the beginning is compared, because the reason that follows comes from the system and
    // differs between platforms.
    EXPECT_EQ(error.rfind("Could not create the output folder! ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("Could not create the output folder! ").size()) << "with the reason";
    EXPECT_FALSE(std::filesystem::exists(dir.file("a_file/out")));

    // An existing file or an empty path is still no folder.
    EXPECT_FALSE(attempt(dir.file("a_file"), error));
    EXPECT_EQ(error, "Output folder is invalid!");
    EXPECT_FALSE(attempt("", error));
    EXPECT_EQ(error, "Output folder is invalid!");
    corvane::eventBus->unregister_handler(handler);
    // Of the four attempts only the first may have sent an event; the refused ones leave no trace
    // here.
    EXPECT_EQ(handed, (std::vector<std::string>{dir.file("runs/2026/first")}));
}

namespace
{
    // A pipeline declaring one parameter of every kind.
    corvane::pipeline::Pipeline everyKind()
    {
        // This json type sorts its keys, so the leading letters a to l fix the order of the rows.
        // The display names are distinct so that the window test can find each row by its text.
        json params = json::parse(R"({
            "a_string": {"type": "string", "name": "Satellite", "value": "hello"},
            "b_password": {"type": "password", "name": "Key", "value": "s3cret"},
            "c_int": {"type": "int", "name": "Symbols", "value": 42},
            "d_float": {"type": "float", "name": "Roll-off", "value": 0.25},
            "e_bool": {"type": "bool", "name": "Invert", "value": true},
            "f_options": {"type": "options", "name": "Mode", "options": ["first", "second"], "value": "second"},
            "g_path": {"type": "path", "name": "Table", "is_directory": false, "value": "/tmp/table.json"},
            "h_timestamp": {"type": "timestamp", "name": "Begins"},
            "i_notated": {"type": "notated_int", "name": "Downlink", "value": 145000000, "units": "Hz"},
            "j_color": {"type": "color", "name": "Colour", "value": [1.0, 0.0, 0.0]},
            "k_baseband": {"type": "baseband_type", "name": "Format", "value": "cs16"},
            "l_labeled": {"type": "labeled_options", "name": "Rate", "manual": true, "value": "800000",
                          "options": [["400000", "Slow"], ["800000", "Medium"], ["1600000", "Fast"]]}
        })");
        return pipeline("zz_every_kind", "Every Kind Test", params, {"baseband", "soft", "cadu"});
    }

    // Clicks a field of the parameter table: the value column, on the row of `name`.
    void clickValueOf(test_ui::UiHost &ui, const std::string &name, float column_x)
    {
        auto row = ui.findText(name);
        ASSERT_TRUE(row) << name;
        ui.clickAt(column_x, row->centre().y);
    }

    // Works on the field that has the keyboard focus, so a click into it must come first. Enter
    // makes the field take the text; until then it is only being edited.
    void replaceText(test_ui::UiHost &ui, const std::string &text)
    {
        test_ui::selectAll(ui);
        test_ui::typeText(ui, text);
        test_ui::pressKey(ui, ImGuiKey_Enter);
    }
} // namespace

TEST(PipelineSelectorWindow, EveryShippedPipelineCanBeChosenOfflineAndLive)
{
    // Called for its effect: the interface's start-up loads the shipped pipelines that the next
    // line expects.
    test_ui::UiHost::get();
    ASSERT_FALSE(corvane::pipeline::pipelines.empty());
    corvane::PipelineUISelector offline(false), live(true);
    for (const auto &p : corvane::pipeline::pipelines)
    {
        EXPECT_NO_THROW(offline.select_pipeline(p.id)) << p.id;
        EXPECT_EQ(offline.selected_pipeline.id, p.id);
        EXPECT_TRUE(offline.getParameters().is_object()) << p.id;
        // Pipelines not marked as live are not tried on the live selector, which makes no promise
        // about them.
        if (p.live)
        {
            EXPECT_NO_THROW(live.select_pipeline(p.id)) << p.id;
            EXPECT_EQ(live.selected_pipeline.id, p.id);
        }
    }
}

TEST(PipelineSelectorWindow, ListsChoosesEditsAndStartsARun)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    std::ofstream(dir.file("pass.cf32")) << std::string(64, '\0');
    std::filesystem::create_directories(dir.file("out"));

    // Copied before the world below replaces the global list; it later gives the expected first
    // pipeline and the index of the added one.
    const std::vector<corvane::pipeline::Pipeline> shipped = corvane::pipeline::pipelines;
    ASSERT_FALSE(shipped.empty()) << "the shipped pipelines are loaded at start-up";
    std::vector<corvane::pipeline::Pipeline> all = shipped;
    all.push_back(everyKind());
    nlohmann::ordered_json defaults;
    {
        // The inner scope lets go of the read lock before SelectorWorld asks for the edit lock on
        // the same configuration.
        auto lock = corvane::corvane_cfg.lockForRead();
        defaults = corvane::corvane_cfg.main_cfg["user_interface"]["default_offline_parameters"];
    }
    SelectorWorld world(all, defaults);
    SelectorWorld::setAdvanced(false);

    corvane::PipelineUISelector selector(false);
    std::vector<corvane::pipeline::events::OfflineProcessingRequestEvent> received;
    const uint64_t handler = corvane::eventBus->register_handler<corvane::pipeline::events::OfflineProcessingRequestEvent>(
        [&](const corvane::pipeline::events::OfflineProcessingRequestEvent &e) { received.push_back(e); });
    // Kept outside the drawing function because the button reports a press for a single frame,
    // while the message has to stay on screen in the frames after it.
    std::string shown_error;
    ImVec2 list_min, list_max, start_button;
    float value_column = 0;
    // The drawing functions of both windows capture locals by reference, so everything they use is
    // declared before the windows.
    test_ui::TestWindow left("Pipelines", ImVec2(265, 28), ImVec2(340, 545), [&]() {
        selector.renderSelectionBox(320);
        list_min = ImGui::GetItemRectMin();
        list_max = ImGui::GetItemRectMax();
        ImGui::Separator();
        selector.drawMainparams();
        const bool pressed = ImGui::Button("Start");
        // ImGui's item rectangle belongs to the last item drawn, so it has to be read before the
        // error text or anything else follows the button.
        start_button = test_ui::centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
        if (pressed)
        {
            std::string error;
            // The call in the condition runs first and fills error, so the message is complete by
            // the time it is copied. A successful start clears the message shown before.
            shown_error = selector.startOfflineRun(error) ? "" : error;
        }
        if (!shown_error.empty())
            ImGui::TextColored(style::theme.red.Value, "%s", shown_error.c_str());
    });
    test_ui::TestWindow right("Parameters", ImVec2(610, 28), ImVec2(385, 545), [&]() {
        // The middle of the window's content, where the second of the table's two columns begins,
        // and 12 pixels on, so that clicks land inside the fields and not on the column's edge.
        value_column = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x * 0.5f + 12;
        selector.renderParamTable();
    });
    ui.frames(3);

    // Every loaded pipeline is listed; the first is chosen, with its parameters.
    for (const auto &p : all)
        EXPECT_TRUE(ui.findText(p.name)) << p.name;
    // No choice was made, so the selector stands on the first entry of the list, just as it does
    // without a window.
    EXPECT_EQ(selector.selected_pipeline.id, shipped[0].id);
    for (auto &[key, param] : selector.pipeline_parameters)
        EXPECT_TRUE(ui.findText(param.name)) << key;
    ui.screenshot("pipeline_selector_shipped");

    // A star on the hovered row makes it a favourite without choosing it.
    auto row = ui.findText("Every Kind Test");
    ASSERT_TRUE(row);
    // The outlined star is drawn for the row under the pointer, so the pointer has to be there and
    // a frame drawn before the star can be searched for.
    ui.moveMouse(row->centre().x, row->centre().y);
    ui.frames(1);
    std::vector<test_ui::TextHit> stars = ui.findAllText("\xef\x80\x86");
    ASSERT_FALSE(stars.empty()) << "an outlined star on the hovered row";
    ui.clickAt(stars.back().centre().x, stars.back().centre().y);
    ui.frames(2);
    EXPECT_EQ(selector.selected_pipeline.id, shipped[0].id);
    // The added pipeline was appended to the shipped ones, so its index equals their number.
    EXPECT_EQ(selector.favourite_indices, std::vector<int>{(int)shipped.size()});
    EXPECT_TRUE(ui.findText("Favourites"));
    // The configuration gets the id and not the index, so the favourite still fits when the list
    // changes.
    EXPECT_EQ(corvane::corvane_cfg.getSection("user")["favourite_pipelines"], nlohmann::ordered_json::array({"zz_every_kind"}));
    EXPECT_EQ(ui.findAllText("Every Kind Test").size(), 2u) << "in the favourites and in the list";

    // A click on the row itself chooses it: one row of the right widget per parameter.
    row = ui.findAllText("Every Kind Test").back();
    // Clicks near the beginning of the name, well away from the star, which would change the
    // favourite and not the choice.
    ui.clickAt(row->min.x + 10, row->centre().y);
    ui.frames(2);
    ASSERT_EQ(selector.selected_pipeline.id, "zz_every_kind");
    ASSERT_EQ(selector.pipeline_parameters.size(), 12u);
    test_ui::Screenshot shot = ui.screenshot("pipeline_selector_every_kind");
    // The texts show how each kind is drawn: the six letters of the password as six asterisks, the
    // unset timestamp as "Auto", the frequency with its unit, and the labeled choice by its label
    // "Medium" and not by its value 800000.
    for (const char *shown : {"hello", "******", "42", "0.250000", "second", "/tmp/table.json", "Auto", "145 MHz", "cs16", "Medium"})
        EXPECT_TRUE(ui.findText(shown)) << shown;
    auto colour = ui.findText("Colour");
    ASSERT_TRUE(colour);
    // Looks at pixels because a colour button has no text. The 12 pixels added to value_column are
    // taken off again to start at the column's edge, and the limits of 230 and 30 leave room for
    // slight shading.
    EXPECT_GT(shot.count((int)value_column - 12, (int)colour->min.y, (int)value_column + 30, (int)colour->max.y,
                         [](test_ui::Rgba p) { return p.r > 230 && p.g < 30 && p.b < 30; }),
              20)
        << "a red colour button";
    auto table = ui.findText("Table");
    ASSERT_TRUE(table);
    bool path_button = false;
    // Other path fields can show "Open" too, so the button counts only if it is within 8 pixels of
    // the row's height and to the right of the value column's click position.
    for (const test_ui::TextHit &open : ui.findAllText("Open"))
        path_button = path_button || (std::abs(open.centre().y - table->centre().y) < 8 && open.min.x > value_column);
    EXPECT_TRUE(path_button) << "the path row has its own file button";

    // A bad value is refused where it is typed; a good one taken.
    clickValueOf(ui, "Downlink", value_column);
    replaceText(ui, "abc");
    EXPECT_TRUE(ui.findText("145 MHz"));
    // The field falls back to its last good text, and the value behind it has to be the old one as
    // well.
    EXPECT_EQ(selector.getParameters()["i_notated"], 145000000);
    clickValueOf(ui, "Symbols", value_column);
    replaceText(ui, "x!");
    EXPECT_EQ(selector.getParameters()["c_int"], 42) << "letters never reach a whole-number field";
    clickValueOf(ui, "Downlink", value_column);
    // The unit may be left out and the multiplier kept: "137.9M" becomes 137900000 and is shown
    // with the unit again.
    replaceText(ui, "137.9M");
    EXPECT_TRUE(ui.findText("137.9 MHz"));
    clickValueOf(ui, "Symbols", value_column);
    replaceText(ui, "1200");
    clickValueOf(ui, "Satellite", value_column);
    replaceText(ui, "NOAA 18");

    // The labeled choice: "Custom" opens its own entry.
    clickValueOf(ui, "Rate", value_column);
    ui.frames(1);
    // The click on the row opened the list, and the frame in between lets its entries appear so
    // that this one can be found.
    ASSERT_TRUE(ui.click("Custom"));
    ui.frames(1);
    // Choosing "Custom" keeps the value so far, so the new text field starts with 800000; that
    // text is how it is found.
    auto custom = ui.findAllText("800000");
    ASSERT_FALSE(custom.empty());
    ui.clickAt(custom.back().centre().x, custom.back().centre().y);
    replaceText(ui, "123456");
    EXPECT_EQ(selector.getParameters()["l_labeled"], "123456");

    // Start: refused while the paths are not valid, then handed over with the values shown.
    ui.clickAt(start_button.x, start_button.y);
    ui.frames(1);
    EXPECT_TRUE(ui.findText("Input file is invalid!"));
    EXPECT_TRUE(received.empty());
    auto input_row = ui.findText("Input File");
    auto output_row = ui.findText("Output Directory");
    ASSERT_TRUE(input_row && output_row);
    // One horizontal position for both path fields, 40 pixels past the end of the longer label,
    // which puts it inside either field.
    const float path_x = output_row->max.x + 40;
    ui.clickAt(path_x, input_row->centre().y);
    replaceText(ui, dir.file("pass.cf32"));
    ui.clickAt(path_x, output_row->centre().y);
    replaceText(ui, dir.file("out"));
    ui.clickAt(start_button.x, start_button.y);
    ui.frames(1);
    ui.screenshot("pipeline_selector_started");
    corvane::eventBus->unregister_handler(handler);

    ASSERT_EQ(received.size(), 1u);
    const auto &run = received[0];
    EXPECT_EQ(run.pipeline.id, "zz_every_kind");
    // The level was never touched, so index 0 goes out as the name of the first level.
    EXPECT_EQ(run.input_level, "baseband");
    EXPECT_EQ(run.input_file, dir.file("pass.cf32"));
    EXPECT_EQ(run.output_dir, dir.file("out"));
    // Compared as a whole first; the lines below then pin single values, edited ones such as 1200
    // and untouched ones such as "second", so that an error common to both sides would still show.
    EXPECT_EQ(run.parameters, selector.getParameters());
    EXPECT_EQ(run.parameters["i_notated"], 137900000);
    EXPECT_EQ(run.parameters["c_int"], 1200);
    EXPECT_EQ(run.parameters["a_string"], "NOAA 18");
    EXPECT_EQ(run.parameters["l_labeled"], "123456");
    EXPECT_EQ(run.parameters["f_options"], "second");
    EXPECT_EQ(run.parameters["k_baseband"], "cs16");
    // The timestamp shown as "Auto" travels as -1.
    EXPECT_EQ(run.parameters["h_timestamp"], -1.0);
    EXPECT_EQ(run.parameters["j_color"], json::array({1.0, 0.0, 0.0}));
    for (auto &item : defaults.items())
        EXPECT_TRUE(run.parameters.contains(item.key())) << "the default parameters go too: " << item.key();
}

TEST(PipelineSelectorWindow, AdvancedModeShowsEveryStepsParameters)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    SelectorWorld world({pipeline("zz_every_kind", "Steps", nullptr, {"baseband", "soft", "cadu"})}, nullptr);
    // The loaded description is a separate global from the pipelines list, and "Reset" reads from
    // it. SelectorWorld does not save it, so the test removes its entry again at the end.
    corvane::pipeline::pipelines_json["zz_every_kind"]["work"]["cadu"]["parameters"] = {{"rs_i", 4}};
    corvane::PipelineUISelector selector(false);
    // Differs from the 4 in the description, so that the reset has something visible to undo.
    selector.selected_pipeline.steps[2].parameters = {{"rs_i", 99}};
    test_ui::TestWindow window("Advanced", ImVec2(265, 28), ImVec2(730, 545), [&]() { selector.renderParamTable(); });

    // The setting is changed with the window already open: the table has to read it while drawing,
    // not just when the selector is built.
    SelectorWorld::setAdvanced(false);
    ui.frames(2);
    EXPECT_FALSE(ui.findText("Advanced Parameters"));
    SelectorWorld::setAdvanced(true);
    ui.frames(2);
    ui.screenshot("pipeline_selector_advanced");
    EXPECT_TRUE(ui.findText("Advanced Parameters"));
    // A step is titled with its module's name; the first has none and shows its level instead.
    for (const char *step : {"baseband", "module_soft", "module_cadu"})
        EXPECT_TRUE(ui.findText(step)) << step;

    // Reset of the last step: its parameters as the loaded description has them.
    std::vector<test_ui::TextHit> resets = ui.findAllText("Reset");
    // One button per step in the order of the steps, so resets[2] belongs to "cadu" and resets[0]
    // to "baseband".
    ASSERT_EQ(resets.size(), 3u);
    ui.clickAt(resets[2].centre().x, resets[2].centre().y);
    EXPECT_EQ(selector.selected_pipeline.steps[2].parameters, json({{"rs_i", 4}}));
    // The reset must copy from the description and leave it unchanged, or a second reset would
    // have nothing to go back to.
    EXPECT_EQ(corvane::pipeline::pipelines_json["zz_every_kind"]["work"]["cadu"]["parameters"]["rs_i"], 4);
    // The description has no entry for "baseband", while the step held {"level": "baseband"} until
    // now; the reset replaces that by null.
    ui.clickAt(resets[0].centre().x, resets[0].centre().y);
    EXPECT_TRUE(selector.selected_pipeline.steps[0].parameters.is_null()) << "a level without parameters resets to none";
    SelectorWorld::setAdvanced(false);
    corvane::pipeline::pipelines_json.erase("zz_every_kind");
}

TEST(PipelineSelectorWindow, StepEditorsAddChangeAndDeleteMembersThatTheRunCarries)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    std::ofstream(dir.file("pass.cf32")) << std::string(64, '\0');
    SelectorWorld world({pipeline("zz_steps", "Steps", nullptr, {"baseband", "soft", "cadu"})}, nullptr);
    SelectorWorld::setAdvanced(true);
    corvane::PipelineUISelector selector(false);
    // One member for each type of editor, in place of the level that pipeline() put there. These
    // go to the selector's copy only, which the last checks depend on.
    selector.selected_pipeline.steps[1].parameters = {{"constellation", "bpsk"}, {"symbolrate", 72000}, {"rrc_alpha", 0.5}, {"iq_invert", false}};
    selector.selected_pipeline.steps[2].parameters = {{"rs_i", 4}};
    selector.input_file_select.setPath(dir.file("pass.cf32"));
    selector.output_dir_select.setPath(dir.path);
    // The path fields are drawn along with the table because the test ends by preparing a run,
    // which needs both paths.
    test_ui::TestWindow window("Steps", ImVec2(200, 28), ImVec2(780, 545), [&]() {
        selector.drawMainparams();
        selector.renderParamTable();
    });
    ui.frames(2);
    ui.screenshot("step_editors_typed");

    // One typed editor per member: text, whole number, decimal, check box.
    for (const char *shown : {"module_soft", "module_cadu", "bpsk", "72000", "0.500000", "rs_i"})
        EXPECT_TRUE(ui.findText(shown)) << shown;
    // Finds the hit on the same line as a given text, allowing half a font height of difference.
    // Buttons such as the cross repeat on many rows, so their text alone does not say which member
    // they belong to.
    auto sameRow = [](const std::vector<test_ui::TextHit> &hits, const test_ui::TextHit &row) -> std::optional<test_ui::TextHit> {
        for (const test_ui::TextHit &h : hits)
            if (std::abs(h.centre().y - row.centre().y) < ImGui::GetFontSize() / 2)
                return h;
        return std::nullopt;
    };

    // A number changed in its field.
    auto rate = ui.findText("72000");
    ASSERT_TRUE(rate);
    ui.clickAt(rate->centre().x, rate->centre().y);
    replaceText(ui, "36000");
    // Still a number after editing, not the text "36000"; the comparison would fail for a string.
    EXPECT_EQ(selector.selected_pipeline.steps[1].parameters["symbolrate"], 36000);

    // A member deleted with the cross on its row.
    auto alpha = ui.findText("rrc_alpha");
    ASSERT_TRUE(alpha);
    auto cross = sameRow(ui.findAllText("\xef\x80\x8d"), *alpha);
    ASSERT_TRUE(cross) << "a delete button on the row";
    ui.clickAt(cross->centre().x, cross->centre().y);
    ui.frames(1);
    EXPECT_FALSE(selector.selected_pipeline.steps[1].parameters.contains("rrc_alpha"));
    // The editor has to vanish with the member: 0.5 was drawn as "0.500000", which no other member
    // shows.
    EXPECT_FALSE(ui.findText("0.500000"));

    // A member added: "Add..." on the step's title row, a key, a type, "Add".
    // (The step's name may show in the status bar too, from an earlier run's error.)
    std::optional<test_ui::TextHit> add;
    for (const test_ui::TextHit &title : ui.findAllText("module_soft"))
        if (!add)
            add = sameRow(ui.findAllText("Add..."), title);
    ASSERT_TRUE(add);
    ui.clickAt(add->centre().x, add->centre().y);
    ui.frames(1);
    auto key_label = ui.findText("Key:");
    ASSERT_TRUE(key_label) << "the dialog asks for a key";
    // The field has no text of its own to search for, so the click is placed from the label above
    // it: 40 pixels in, and half a frame's height plus 2 pixels below the label's lower edge.
    ui.clickAt(key_label->min.x + 40, key_label->max.y + ImGui::GetFrameHeight() / 2 + 2);
    // The dialog's key and type are shared by every editor: this test leaves them as they
    // start, "new_item" and Object.
    replaceText(ui, "new_item");
    auto type_label = ui.findText("Type:");
    ASSERT_TRUE(type_label);
    ui.clickAt(type_label->min.x + 40, type_label->max.y + ImGui::GetFrameHeight() / 2 + 2);
    ui.frames(1);
    // The closed box may show "Object" as its current choice as well; the last hit is the entry in
    // the opened list, which is drawn over it.
    std::vector<test_ui::TextHit> objects = ui.findAllText("Object");
    ASSERT_FALSE(objects.empty());
    ui.clickAt(objects.back().centre().x, objects.back().centre().y);
    ui.frames(1);
    auto cancel = ui.findText("Cancel");
    ASSERT_TRUE(cancel);
    // The dialog's "Add": on Cancel's row, just left of it.
    std::optional<test_ui::TextHit> confirm;
    // "Add" can turn up elsewhere on screen. A hit counts if it is within 6 pixels of Cancel's
    // height and ends before Cancel begins, and of several the rightmost is kept, the one nearest
    // to Cancel.
    for (const test_ui::TextHit &h : ui.findAllText("Add"))
        if (std::abs(h.centre().y - cancel->centre().y) < 6 && h.max.x < cancel->min.x && (!confirm || h.min.x > confirm->min.x))
            confirm = h;
    ASSERT_TRUE(confirm);
    ui.clickAt(confirm->centre().x, confirm->centre().y);
    ui.frames(2);
    ui.screenshot("step_editors_edited");
    // Compares the whole object, so it shows the three edits together and that constellation and
    // iq_invert were left alone. A new member of type Object starts as an empty object.
    EXPECT_EQ(selector.selected_pipeline.steps[1].parameters, json({{"constellation", "bpsk"}, {"symbolrate", 36000}, {"iq_invert", false}, {"new_item", json::object()}}));
    EXPECT_TRUE(ui.findText("new_item"));

    // The run carries the edited steps; the loaded pipeline keeps its own.
    std::string error;
    // Prepares the run and returns it for inspection; if there is none, error holds the reason.
    auto run = selector.prepareOfflineRun(error);
    ASSERT_TRUE(run) << error;
    EXPECT_EQ(run->pipeline.steps[1].parameters, selector.selected_pipeline.steps[1].parameters);
    EXPECT_EQ(run->pipeline.steps[2].parameters, json({{"rs_i", 4}}));
    // The global pipeline still has the level that pipeline() gave it: the editors work on the
    // selector's copy, and choosing the pipeline anew can start from the original.
    EXPECT_EQ(corvane::pipeline::pipelines[0].steps[1].parameters, json({{"level", "soft"}}));
    SelectorWorld::setAdvanced(false);
}
