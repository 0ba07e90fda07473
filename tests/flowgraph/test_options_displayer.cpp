// The options editor: configuration lists become widgets, edits come back as JSON.

#include "support/error_text.h"
#include "imgui_harness.h"
#include "support/log_capture.h"

#include "dsp/device/options_displayer.h"
#include "widgets/double_list.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace corvane::ndsp;
using flowgraph_test::ImGuiHarness;
using nlohmann::json;
using nlohmann::ordered_json;

using test_support::error_of;

namespace
{
    // Averages the two corners, so (10, 20) and (20, 40) give (15, 30).
    ImVec2 centre(ImVec2 a, ImVec2 b) { return ImVec2((a.x + b.x) / 2, (a.y + b.y) / 2); }
} // namespace

TEST(OptionsDisplayer, ListEntriesBecomeOptions)
{
    OptionsDisplayer d;
    // The checks below go by position in opts, so the list is parsed as ordered_json, which keeps
    // the order written here; plain json would sort the keys by name.
    d.add_options(ordered_json::parse(R"({
        "gain": {"type": "float", "name": "Gain", "default": 2.5},
        "secret": {"type": "int", "hide": true},
        "steps": {"type": "int", "range": [0, 10, 2]},
        "count": {"type": "uint", "range": [0, 10, 1], "range_noslider": true, "disable": true},
        "mode": {"type": "string", "list": ["a", "b"], "default": "b"},
        "file": {"type": "string", "picker": true},
        "both": {"type": "float", "list": [1, 2], "range": [0, 5, 1]},
        "rate": {"type": "samplerate", "list": [1e6, 2.4e6], "allow_manual": "yes"},
        "odd": {"type": "colour"}
    })"));
    // Nine entries give eight options: "secret" is hidden and takes no place, so the indices after
    // "gain" are one lower than the position in the list.
    ASSERT_EQ(d.opts.size(), 8u);
    auto &o = d.opts;
    EXPECT_EQ(o[0].name, "Gain");
    EXPECT_EQ(o[0].float_val, 2.5);
    EXPECT_EQ(o[1].id, "steps");
    // Without a "name" the entry's key serves as the label.
    EXPECT_EQ(o[1].name, "steps");
    EXPECT_TRUE(o[1].is_range && o[1].is_int);
    EXPECT_EQ(o[1].range_step, 2);
    EXPECT_TRUE(o[2].range_noslider && o[2].disable && o[2].is_uint);
    EXPECT_EQ(o[3].list_strs, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(o[3].string_val, "b");
    EXPECT_TRUE(o[4].is_picker);
    // An entry with both a list and a range starts with both flags set, plus the toggle that lets
    // the user choose between them.
    EXPECT_TRUE(o[5].manual_toggle && o[5].is_list && o[5].is_range);
    // No default is given, so the widget starts at the first rate of its list.
    EXPECT_EQ(o[6].samplerate_widget->get_value(), 1e6);
    EXPECT_FALSE(o[6].samplerate_widget->set_value(5e6, 0)); // "yes" is no bool: no manual entry
    // An unknown type is no error: the entry still takes a place in opts, with none of the type
    // flags set.
    EXPECT_FALSE(o[7].is_bool || o[7].is_string || o[7].is_uint || o[7].is_int || o[7].is_float || o[7].is_freq || o[7].is_samplerate || o[7].is_stat);

    // A null list adds nothing, and the eight options already there stay; emptying the editor
    // takes clear().
    d.add_options(nullptr); // a block without settings
    EXPECT_EQ(d.opts.size(), 8u);
    d.clear();
    EXPECT_TRUE(d.opts.empty());
}

TEST(OptionsDisplayer, BadEntriesFailAndKeepWhatCameBefore)
{
    struct Case
    {
        const char *list;
        const char *message; // prefix of the error text; empty for library errors
        // How many options remain after the failure: those before the bad entry. In the first case
        // "a" stays, "b" throws, and "c", though valid, is not reached, so 1.
        size_t kept;
    };
    std::vector<Case> cases = {
        {R"({"a": {"type": "int"}, "b": {"name": "B"}, "c": {"type": "int"}})", "Option b does not have type!", 1},
        {R"({"a": {"type": "int"}, "b": 5})", "Option b does not have type!", 1},
        {R"({"a": {"type": "int", "range": [0, 1]}})", "", 0},
        {R"({"a": {"type": "int"}, "b": {"type": "int", "range": "wide"}})", "", 1},
        {R"({"a": {"type": "samplerate"}})", "", 0},
        {R"({"a": {"type": "int", "name": 3}})", "", 0},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.list);
        OptionsDisplayer d;
        std::string msg = error_of([&]() { d.add_options(ordered_json::parse(c.list)); });
        EXPECT_FALSE(msg.empty());
        // Tests the first character: for an empty message any error text will do, since the
        // library's wording is not pinned here.
        if (*c.message)
        {
            EXPECT_EQ(msg, c.message);
        }
        EXPECT_EQ(d.opts.size(), c.kept);
        // The lock was released on the way out.
        EXPECT_TRUE(d.opts_mtx.try_lock());
        // Gives back what try_lock took, before the displayer and its mutex are destroyed at the
        // end of this pass.
        d.opts_mtx.unlock();
    }
}

TEST(OptionsDisplayer, ValuesAreTakenByType)
{
    test_support::LogCapture log;
    OptionsDisplayer d;
    d.add_options(ordered_json::parse(R"({
        "on": {"type": "bool"}, "n": {"type": "int"}, "u": {"type": "uint"}, "f": {"type": "freq"},
        "g": {"type": "float"}, "s": {"type": "string"}, "st": {"type": "stat"},
        "r": {"type": "samplerate", "list": [1e6], "allow_manual": true},
        "h": {"type": "int", "hide": true}
    })"));
    // One call carries good, mistyped, hidden and unknown keys together, which shows that a
    // refused value does not stop those after it: "n" is refused, yet "u" to "r" are still taken.
    d.set_values(json::parse(R"({"on": true, "n": "12", "u": 5000000000, "f": 137.5e6, "g": 0.25, "s": "x",
                                 "st": {"snr": 3}, "r": 3e6, "h": 7, "unknown": 1})"));
    auto &o = d.opts;
    EXPECT_TRUE(o[0].bool_val);
    EXPECT_EQ(o[1].int_val, 0); // a string for an int: refused
    // 5000000000 is above 4294967295, the largest 32-bit unsigned number, so a narrower field
    // would fail here.
    EXPECT_EQ(o[2].uint_val, 5000000000u);
    // A frequency shares uint_val with the uint type: 137.5e6 arrives as a floating-point number
    // and is held as a whole number of units.
    EXPECT_EQ(o[3].uint_val, 137500000u);
    EXPECT_EQ(o[4].float_val, 0.25);
    EXPECT_EQ(o[5].string_val, "x");
    // A statistic may be any JSON value; it is held as its compact text.
    EXPECT_EQ(o[6].stat_val, R"({"snr":3})");
    // 3e6 is not in the list of rates; it is taken because "allow_manual" is a real true here,
    // unlike the "yes" of the first test.
    EXPECT_EQ(o[7].samplerate_widget->get_value(), 3e6);
    EXPECT_TRUE(log.hasLine(R"(Invalid options or JSON value! (SET n => "12"))", slog::LOG_ERROR));
    // The mistyped "n" accounts for the single line: the hidden "h" and the unknown key are passed
    // over without this message.
    EXPECT_EQ(log.count("Invalid options"), 1);

    // A value that looks like a format is logged as it stands.
    d.set_values(json{{"n", "%s%n%s"}});
    EXPECT_TRUE(log.hasLine(R"(Invalid options or JSON value! (SET n => "%s%n%s"))"));
}

// draw() answers null when no option has something to report, otherwise an object of the reported
// keys. The list mixes the kinds of widget so that one reporting without an edit would show up.
TEST(OptionsDisplayer, DrawReportsOnlyEdits)
{
    ImGuiHarness ui;
    OptionsDisplayer d;
    d.add_options(ordered_json::parse(R"({
        "on": {"type": "bool"}, "n": {"type": "int"}, "steps": {"type": "int", "range": [0, 10, 2]},
        "count": {"type": "uint", "range": [0, 10, 1], "range_noslider": true},
        "g": {"type": "float", "list": [1, 2]}, "f": {"type": "freq"}, "m": {"type": "string", "list": ["a"]},
        "p": {"type": "string", "picker": true, "disable": true},
        "r": {"type": "samplerate", "list": [1e6]}, "odd": {"type": "colour"}, "st": {"type": "stat"}
    })"));
    // Nothing touched: nothing reported; a statistic is shown (and reported) only with stats on.
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(ui.frame([&]() { return d.draw(); }).is_null());
    d.show_stats = true;
    d.set_values(json{{"st", 4}});
    // The statistic comes back as the number 4, not as text. The parentheses around the json are
    // needed because the macro would otherwise split its argument at the comma inside the braces.
    EXPECT_EQ(ui.frame([&]() { return d.draw(); }), (json{{"st", 4}}));
}

TEST(OptionsDisplayer, ClickingACheckboxReportsIt)
{
    ImGuiHarness ui;
    OptionsDisplayer d;
    d.add_options(ordered_json::parse(R"({"on": {"type": "bool"}})"));
    auto body = [&]() { return d.draw(); };
    // A first frame lays the checkbox out, so that last_min and last_max hold its place before the
    // click is aimed.
    ui.frame(body);
    json got;
    // Aims at a strip 10 pixels wide at the item's left edge, where the box itself is: with
    // corners (8, 30) and (60, 50) the click lands at (13, 40).
    ui.click(centre(ui.last_min, ImVec2(ui.last_min.x + 10, ui.last_max.y)), body, got);
    EXPECT_EQ(got, (json{{"on", true}}));
}

TEST(OptionsDisplayer, ManualBoxSwitchesBetweenRangeAndList)
{
    ImGuiHarness ui;
    OptionsDisplayer d;
    d.add_options(ordered_json::parse(R"({"g": {"type": "float", "list": [1, 2], "range": [0, 5, 1]}})"));
    auto body = [&]() { return d.draw(); };
    ui.frame(body); // the "Manual g" box is the last item
    // Worked out once and used for both clicks, so the test relies on the box staying in place
    // when the widget above it changes.
    ImVec2 box(ui.last_min.x + 8, (ui.last_min.y + ui.last_max.y) / 2);
    json got;
    ui.click(box, body, got);
    // The option starts with both flags set; from the first click on, exactly one of the two is
    // set, and the second click swaps them back.
    EXPECT_FALSE(d.opts[0].is_range);
    EXPECT_TRUE(d.opts[0].is_list);
    ui.click(box, body, got);
    EXPECT_TRUE(d.opts[0].is_range);
    EXPECT_FALSE(d.opts[0].is_list);
    EXPECT_TRUE(got.is_null()); // switching the widget changes no value
}

// Typed numbers are reported once, when the field loses focus, at their full width.
TEST(OptionsDisplayer, FieldsReportWhenFocusLeaves)
{
    struct Case
    {
        const char *list;
        const char *typed;
        json expect;
    };
    // 4294967296 is 2^32, one more than 32 bits can hold, so a cut value would come back as 0.
    // 0.125 is a power of two, exact in binary, so comparing for equality is sound.
    std::vector<Case> cases = {
        {R"({"n": {"type": "int"}})", "-42", json{{"n", -42}}},
        {R"({"u": {"type": "uint"}})", "4294967296", json{{"u", 4294967296ULL}}},
        {R"({"g": {"type": "float"}})", "0.125", json{{"g", 0.125}}},
        {R"({"s": {"type": "string"}})", "abc", json{{"s", "abc"}}},
    };
    for (auto &c : cases)
    {
        SCOPED_TRACE(c.list);
        ImGuiHarness ui;
        OptionsDisplayer d;
        d.add_options(ordered_json::parse(c.list));
        auto body = [&]() { return d.draw(); };
        ui.frame(body);
        json got;
        // Clicks 5 pixels inside the field's left edge, at mid height, to give it the focus before
        // typing.
        ui.click(ImVec2(ui.last_min.x + 5, (ui.last_min.y + ui.last_max.y) / 2), body, got);
        ui.type(c.typed, body, got);
        ui.frame(body);
        EXPECT_TRUE(got.is_null()) << got.dump(); // still typing
        ui.click(ImVec2(1000, 750), body, got);   // elsewhere
        EXPECT_EQ(got, c.expect);
    }
}

namespace
{
    // Settings that a block adjusts while taking them: "gain" is kept within 0 .. 10;
    // switching "extra" on adds the "depth" option to the list (answer 1).
    class AdjustingBlock : public Block
    {
    public:
        double gain = 1;
        bool extra = false;
        int depth = 3;
        // Counts the calls of get_cfg_list, so that a test can tell whether an idle editor asks
        // for the list again.
        int lists_given = 0;

        AdjustingBlock() : Block("adjusting", {}, {}) {}
        bool work() override { return true; }
        ordered_json get_cfg_list() override
        {
            lists_given++;
            ordered_json list;
            add_param_simple(list, "gain", "float", "Gain");
            add_param_simple(list, "extra", "bool", "Extra");
            // "depth" is listed only while "extra" is on, though get_cfg answers for it at any
            // time.
            if (extra)
                add_param_simple(list, "depth", "int", "Depth");
            return list;
        }
        json get_cfg(std::string key) override
        {
            if (key == "gain")
                return gain;
            if (key == "extra")
                return extra;
            if (key == "depth")
                return depth;
            throw std::runtime_error(key);
        }
        // The answer tells the editor what to do next: 0 means the list of options is as before, 1
        // that it changed and must be asked for again.
        int set_cfg(std::string key, json value) override
        {
            // A value out of range is clamped, not refused, and the answer is still 0: 25 becomes
            // 10, which a caller learns only by reading the setting back.
            if (key == "gain")
                gain = std::clamp(value.get<double>(), 0.0, 10.0);
            else if (key == "extra")
            {
                // The old value is kept for the comparison, so setting "extra" to what it already
                // is answers 0 and causes no rebuild.
                bool was = extra;
                extra = value.get<bool>();
                return extra != was ? 1 : 0;
            }
            else if (key == "depth")
                depth = value.get<int>();
            return 0;
        }
        using Block::get_cfg;
        using Block::set_cfg;
    };

    // Finds an option by id, or gives null when the list has none. The pointer leads into d.opts,
    // so the tests look the option up anew after each edit or update rather than keep it.
    const OptionsDisplayer::OptHolder *option(OptionsDisplayer &d, const std::string &id)
    {
        for (auto &o : d.opts)
            if (o.id == id)
                return &o;
        return nullptr;
    }
} // namespace

TEST(BlockOptionsEditor, FillsItselfFromTheBlockAndShowsWhatTheBlockTook)
{
    auto block = std::make_shared<AdjustingBlock>();
    // Set before the editor is made: the 4 found below, not the default 1, shows that the
    // constructor reads the block's values.
    block->gain = 4;
    OptDisplayerWarper editor(block);
    ASSERT_EQ(editor.opts.size(), 2u);
    EXPECT_EQ(option(editor, "gain")->float_val, 4);
    EXPECT_EQ(option(editor, "gain")->name, "Gain");

    // A typed gain beyond the block's limit: the block keeps 10, and the field shows 10 on
    // the frame the edit is applied.
    ImGuiHarness ui;
    int code = -1;
    // The harness collects json, while this editor's draw() gives a number, negative when nothing
    // was applied. A negative becomes null, the harness's sign for no report, and code keeps the
    // last real answer.
    auto body = [&]() {
        int c = editor.draw();
        if (c >= 0)
            code = c;
        return json(c >= 0 ? json(c) : json());
    };
    json got;
    ui.frame(body);
    // A fixed point, since last_min and last_max describe the last item, here the "Extra"
    // checkbox; a change of layout above it would need this moved.
    ImVec2 gain_field(60, 30);
    ui.click(gain_field, body, got); // a number field selects its whole text when clicked
    ui.type("25", body, got);
    ui.click(ImVec2(1000, 750), body, got);
    EXPECT_EQ(block->gain, 10);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(option(editor, "gain")->float_val, 10) << "the block's own value, not the typed one";

    // Nothing edited: nothing applied, the list is not asked for again.
    const int lists = block->lists_given;
    for (int i = 0; i < 3; i++)
        ui.frame(body);
    EXPECT_EQ(block->lists_given, lists);
}

TEST(BlockOptionsEditor, RebuildsItsListWhenTheBlockSaysItChanged)
{
    auto block = std::make_shared<AdjustingBlock>();
    OptDisplayerWarper editor(block);
    ImGuiHarness ui;
    auto body = [&]() {
        int c = editor.draw();
        return json(c >= 0 ? json(c) : json());
    };
    ui.frame(body); // the "Extra" checkbox is the last item
    json got;
    ui.click(ImVec2(ui.last_min.x + 8, (ui.last_min.y + ui.last_max.y) / 2), body, got);
    // The 1 is the block's own answer, passed on by draw(): the click turns "extra" on, set_cfg
    // reports a changed list, and the editor has rebuilt its options by the time of the checks
    // below.
    EXPECT_EQ(got, json(1));
    EXPECT_TRUE(block->extra);
    ASSERT_NE(option(editor, "depth"), nullptr) << "the new option appears";
    EXPECT_EQ(option(editor, "depth")->int_val, 3);
    EXPECT_TRUE(option(editor, "extra")->bool_val);

    // A change made elsewhere shows after update().
    block->set_cfg("extra", false);
    // Written straight to the field, and the answer of set_cfg above is dropped, so the editor
    // hears of neither change until update() reads list and values again.
    block->gain = 7;
    editor.update();
    EXPECT_EQ(option(editor, "depth"), nullptr);
    EXPECT_EQ(option(editor, "gain")->float_val, 7);
    EXPECT_EQ(editor.opts.size(), 2u);
}

// The block does not override get_cfg_list, so the editor works from what the base class gives;
// making, drawing and updating it must all cope with no options.
TEST(BlockOptionsEditor, ABlockWithoutSettingsGivesAnEmptyEditor)
{
    class Bare : public Block
    {
    public:
        Bare() : Block("bare", {}, {}) {}
        bool work() override { return true; }
        json get_cfg(std::string) override { return nullptr; }
        int set_cfg(std::string, json) override { return 0; }
        using Block::get_cfg;
        using Block::set_cfg;
    };
    OptDisplayerWarper editor(std::make_shared<Bare>());
    EXPECT_TRUE(editor.opts.empty());
    ImGuiHarness ui;
    // With nothing to edit draw() gives -1, the same answer as for a frame without edits.
    EXPECT_EQ(ui.frame([&]() { return json(editor.draw()); }), json(-1));
    editor.update();
    EXPECT_TRUE(editor.opts.empty());
}
