// Themes, colours and fonts, the texture deletion queue and the RGBA conversions, in a bare
// Dear ImGui context; and the recstart command's settings.

#include "ui_harness.h"

#include "main_ui.h"
#include "recstart.h"
#include "core/config.h"
#include "core/logger.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "widgets/backend_hooks.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <CLI/CLI.hpp>
#include <gtest/gtest.h>
#include <imgui.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <cstring>
#include <thread>

using test_ui::BareContext;

namespace
{
    // Theme files of the test's own, found through the working directory's resources, and
    // the settings that choose them; everything is put back afterwards, and the main window
    // rebuilds its own style at its next frame.
    class ThemeFixture : public ::testing::Test
    {
    protected:
        test_support::TempDir dir;
        // Read while the fixture is constructed, before SetUp moves the process into `dir`.
        // TearDown goes back here before the members, `dir` among them, are destroyed.
        std::string old_cwd = std::filesystem::current_path().string();
        // Held by pointer so that the variable is set only from SetUp to the reset in TearDown,
        // not for the whole life of the fixture.
        std::unique_ptr<test_support::ScopedEnv> cwd_resources;
        nlohmann::ordered_json old_ui;
        float old_device_scale = backend::device_scale;
        std::function<void()> old_rebuild = backend::rebuildFonts;
        // Counts calls of the hook that SetUp puts in place of the real font rebuild.
        int rebuilds = 0;

        void SetUp() override
        {
            test_ui::UiHost::get();
            std::filesystem::create_directories(dir.file("resources/themes"));
            // The fonts are the source tree's own, through a link, while the themes directory
            // beside it starts empty and holds just what useTheme writes.
            std::filesystem::create_symlink(std::string(TESSARY_SOURCE_DIR) + "/resources/fonts", dir.file("resources/fonts"));
            std::filesystem::current_path(dir.path);
            cwd_resources = std::make_unique<test_support::ScopedEnv>("TESSARY_USE_CWD_RESOURCES", "1");
            old_ui = corvane::corvane_cfg.getSection("user_interface");
            // The lambda holds `this`, so TearDown has to put the old hook back before the fixture
            // goes away; a later call would otherwise use a dead object.
            backend::rebuildFonts = [this]() { rebuilds++; };
        }

        void TearDown() override
        {
            {
                // The lock lives for this inner block alone and is released before the rest of the
                // clean-up.
                auto lock = corvane::corvane_cfg.lockForEdit();
                corvane::corvane_cfg.main_cfg["user_interface"] = old_ui;
            }
            cwd_resources.reset();
            std::filesystem::current_path(old_cwd);
            backend::device_scale = old_device_scale;
            backend::rebuildFonts = old_rebuild;
            corvane::update_ui = true;
        }

        // Writes the text unchecked, so a test can pass broken JSON, and selects it in the
        // configuration. Nothing is applied until the test calls style::setStyle.
        void useTheme(const std::string &name, const std::string &json, double manual_scale = 1.0)
        {
            // The stream is a temporary: it is flushed and closed at the end of this statement, so
            // the file is complete when setStyle reads it.
            std::ofstream(dir.file("resources/themes/" + name + ".json")) << json;
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg["user_interface"]["theme"]["value"] = name;
            corvane::corvane_cfg.main_cfg["user_interface"]["manual_dpi_scaling"]["value"] = manual_scale;
        }
    };
} // namespace

// One theme mixes good and bad entries in every section, to show that a bad entry is passed over
// by itself while its neighbours still apply. setStyle reads the theme, then setFonts builds fonts
// from the size and name it left in style::theme.
TEST_F(ThemeFixture, ATheme)
{
    BareContext bare;
    backend::device_scale = 2.0f;
    useTheme("T", R"({
        "light": "yes",
        "font_size": 18,
        "ImGuiStyle": {"FrameRounding": 4, "GrabRounding": 3.0, "NoSuchField": 1.0, "TabBarBorderSize": 1.0},
        "ImGuiColors": {"Text": "#11223344", "Border": "#123456", "NoSuchColor": "#00000000", "Button": 7},
        "ImNodesColors": {"GridLine": "#123456", "Link": "#FF000080"},
        "ImNodesStyles": {"GridSpacing": 30, "NodePadding": {"x": 2, "y": true}, "PinOffset": "x"},
        "CorvaneColors": {"red": "#FF0000", "green": "#00FF00FF", "frame_bg": "0a0B0c0D"}
    })",
             1.5);
    // Has to exist before setStyle runs, as the refused entries are noticed only through the debug
    // lines logged there.
    test_support::LogCapture log;
    // An untouched copy of the dark preset, to compare with the colours the theme fails to change.
    ImGuiStyle dark;
    ImGui::StyleColorsDark(&dark);

    style::setStyle();
    // The device's scale times the manual one: 2.0 x 1.5 = 3.0.
    EXPECT_FLOAT_EQ(ui_scale, 3.0f);
    EXPECT_FLOAT_EQ(ImGui::GetStyle().FrameRounding, 0.0f) << "an integer is not a float here";
    // Sizes in ImGuiStyle are multiplied by the UI scale: 3.0 x 3 = 9.
    EXPECT_FLOAT_EQ(ImGui::GetStyle().GrabRounding, 9.0f) << "given at scale 1";
    EXPECT_TRUE(log.hasLine("Invalid theme value for FrameRounding", slog::LOG_DEBUG));
    EXPECT_TRUE(log.hasLine("Invalid theme attribute: NoSuchField", slog::LOG_DEBUG));
    EXPECT_FALSE(log.contains("TabBarBorderSize")) << "a newer version's field is accepted";
    // "light" is not the boolean true: the dark colours.
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    // The digits are read as red, green, blue, alpha: in #11223344 the first pair, 0x11, is x and
    // the last, 0x44, is w.
    EXPECT_NEAR(text.x, 0x11 / 255.0f, 1e-6);
    EXPECT_NEAR(text.w, 0x44 / 255.0f, 1e-6);
    EXPECT_EQ(ImGui::GetStyle().Colors[ImGuiCol_Border].x, dark.Colors[ImGuiCol_Border].x) << "six digits leave the preset";
    EXPECT_TRUE(log.hasLine("Invalid color code 123456", slog::LOG_DEBUG));
    EXPECT_TRUE(log.hasLine("Invalid theme color: NoSuchColor", slog::LOG_DEBUG));
    EXPECT_TRUE(log.hasLine("Invalid theme color for Button", slog::LOG_DEBUG));
    EXPECT_FLOAT_EQ(style::theme.font_size, 18.0f);
    EXPECT_EQ(style::theme.font, "Roboto-Medium");

    EXPECT_EQ(style::theme.nodes_style.Colors[ImNodesCol_GridLine], 0u) << "six digits store transparent black here";
    EXPECT_EQ(style::theme.nodes_style.Colors[ImNodesCol_Link], IM_COL32(255, 0, 0, 128));
    EXPECT_EQ(style::theme.nodes_style.Colors[ImNodesCol_Pin], IM_COL32(53, 150, 250, 180)) << "the dark preset";
    // The node sizes follow looser rules than ImGuiStyle: the integer 30 is accepted and is not
    // multiplied by the scale of 3, `true` counts as 1, and a text gives 0.
    EXPECT_FLOAT_EQ(style::theme.nodes_style.GridSpacing, 30.0f);
    EXPECT_FLOAT_EQ(style::theme.nodes_style.NodePadding.x, 2.0f);
    EXPECT_FLOAT_EQ(style::theme.nodes_style.NodePadding.y, 1.0f);
    EXPECT_FLOAT_EQ(style::theme.nodes_style.PinOffset, 0.0f);

    EXPECT_EQ(style::theme.red.Value.w, 0.0f) << "six digits: still transparent black";
    EXPECT_EQ(style::theme.green.Value.y, 1.0f);
    // The leading # is optional and the digits may mix upper and lower case.
    EXPECT_NEAR(style::theme.frame_bg.Value.x, 0x0a / 255.0f, 1e-6);
    EXPECT_NEAR(style::theme.frame_bg.Value.w, 0x0d / 255.0f, 1e-6);
    // The theme does not name blue, so it stays transparent black instead of taking a colour from
    // a preset.
    EXPECT_EQ(style::theme.blue.Value.w, 0.0f);

    // The fonts at the scale: text at scale x size, the big font at scale x 45.
    style::setFonts(2.0f);
    EXPECT_EQ(rebuilds, 1);
    // The argument of setFonts counts here, not ui_scale, which is still 3: 2 x 18 = 36, and 2 x
    // 45 = 90 for the big font.
    EXPECT_FLOAT_EQ(style::baseFont->FontSize, 36.0f);
    EXPECT_FLOAT_EQ(style::bigFont->FontSize, 90.0f);
    // The merged icons are there: the warning sign of the toasts.
    EXPECT_NE(style::baseFont->FindGlyphNoFallback(0xF071), nullptr);
}

// Applies one bad configuration after another in the same context. The log capture spans all the
// steps, so its counts add up from one to the next.
TEST_F(ThemeFixture, ScalesAndFallbacks)
{
    BareContext bare;
    backend::device_scale = 1.0f;
    // Zeros are not taken literally: a scale of 1.0 x 0.0 ends as 1, and a font size of 0 as 16.
    useTheme("Zero", R"({"font_size": 0, "font": "NoSuchFont"})", 0.0);
    test_support::LogCapture log;
    style::setStyle();
    EXPECT_FLOAT_EQ(ui_scale, 1.0f);
    EXPECT_FLOAT_EQ(style::theme.font_size, 16.0f);
    EXPECT_TRUE(log.hasLine("Specified font \"NoSuchFont\" not found. Falling back to default", slog::LOG_DEBUG));

    useTheme("Broken", "{ not json");
    style::setStyle();
    EXPECT_TRUE(log.hasLine("Failed to load any theme! Your Tessary installation may be missing critical files.", slog::LOG_ERROR));
    EXPECT_FLOAT_EQ(style::theme.font_size, 16.0f);
    EXPECT_EQ(style::theme.frame_bg.Value.w, 0.0f);

    // Valid JSON that is not an object fails like a syntax error. The count of 2 below includes
    // the line logged for "Broken".
    useTheme("Array", "[1, 2]");
    style::setStyle();
    EXPECT_EQ(log.count("Failed to load any theme!"), 2);

    // A text for the scale is an error of the JSON library, before anything changed.
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"]["manual_dpi_scaling"]["value"] = "big";
    }
    const float before = ui_scale;
    EXPECT_THROW(style::setStyle(), nlohmann::json::type_error);
    EXPECT_FLOAT_EQ(ui_scale, before);
}

// Every icon the panels draw, found by its UTF-8 escape in the sources, is a real glyph of the
// merged fonts, never the "?" fallback; those the shipped icon font lacks show its glyph of the
// same meaning.
TEST_F(ThemeFixture, EveryIconOfTheSourcesHasAGlyph)
{
    BareContext bare;
    useTheme("Plain", "{}");
    style::setStyle();
    style::setFonts(1.0f);
    ImFont *font = style::baseFont;
    ASSERT_NE(font, nullptr);

    // Three-byte escapes of the private-use area, U+E000 to U+FFFF.
    const std::regex escape(R"(\\x(e[ef])\\x([89ab][0-9a-f])\\x([89ab][0-9a-f]))", std::regex::icase);
    // A set, so an icon used in many places is checked once.
    std::set<unsigned> used;
    for (const char *tree : {"src-core", "src-interface", "src-ui"})
        for (const auto &entry : std::filesystem::recursive_directory_iterator(std::string(TESSARY_SOURCE_DIR) + "/" + tree))
        {
            const std::string ext = entry.path().extension().string();
            if (ext != ".cpp" && ext != ".h")
                continue;
            std::ifstream in(entry.path());
            // The pattern is matched against the source text, where an escape is still a
            // backslash, an x and two digits, not the byte it stands for.
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            for (std::sregex_iterator m(text.begin(), text.end(), escape), end; m != end; ++m)
            {
                auto byte = [&](int i) { return (unsigned)std::stoul((*m)[i].str(), nullptr, 16); };
                // Decodes three UTF-8 bytes: four bits from the lead byte, six from each of the
                // others. \xef\x81\xb1 gives 0xF000 | 0x40 | 0x31 = 0xF071.
                used.insert((byte(1) & 0x0F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F));
            }
        }
    // Without this, a scan that matched nothing would leave the loop below empty and the test
    // would pass.
    ASSERT_TRUE(used.count(0xF7E8) && used.count(0xF071)) << "the scan finds the escapes";
    for (unsigned cp : used)
        EXPECT_NE(font->FindGlyphNoFallback((ImWchar)cp), nullptr) << std::hex << "U+" << cp;

    const struct
    {
        ImWchar used, shipped;
    } meanings[] = {
        {0xF422, 0xF002}, // search, over the text font's own unrelated glyph there
        {0xEB4B, 0xF0C7}, // save
        {0xF7E8, 0xF03E}, // image
        {0xF6E6, 0xF0AC}, // projection
        {0xF909, 0xF04B}, // start
        {0xFC62, 0xF04D}, // stop
    };
    for (const auto &m : meanings)
    {
        // Must come before the comparison: two missing glyphs would both be null and count as
        // equal.
        ASSERT_NE(font->FindGlyphNoFallback(m.shipped), nullptr) << std::hex << m.shipped;
        // Compares pointers, so both codes have to lead to the same glyph entry, not to two that
        // look alike.
        EXPECT_EQ(font->FindGlyphNoFallback(m.used), font->FindGlyphNoFallback(m.shipped)) << std::hex << "U+" << m.used;
        // Dear ImGui keeps the advances in a table apart from the glyph lookup, so a shared glyph
        // does not by itself prove a shared width.
        EXPECT_FLOAT_EQ(font->GetCharAdvance(m.used), font->GetCharAdvance(m.shipped)) << std::hex << "U+" << m.used;
    }
}

// hexToImVec4 skips whatever is not a hexadecimal digit and needs exactly eight digits to remain.
// With fewer or more it leaves the output as it was.
TEST(Colours, HexadecimalTexts)
{
    struct Case
    {
        const char *text;
        bool valid;
        ImVec4 value;
    };
    // In the last row the bytes 0xFF and 0xFE, negative where char is signed, are skipped like
    // punctuation, and the rest spells ABCDEF01.
    const Case cases[] = {
        {"#1E1E2EFF", true, ImVec4(0x1E / 255.0f, 0x1E / 255.0f, 0x2E / 255.0f, 1)},
        {"1e1e2eff", true, ImVec4(0x1E / 255.0f, 0x1E / 255.0f, 0x2E / 255.0f, 1)},
        {"  ff-00-00-80 ", true, ImVec4(1, 0, 0, 0x80 / 255.0f)},
        {"#FF0000", false, {}},
        {"#FF0000FF00", false, {}},
        {"", false, {}},
        {"zzzzzzzz", false, {}},
        {"\xff\xfe\x41\x42\x43\x44\x45\x46\x30\x31", true, ImVec4(0xAB / 255.0f, 0xCD / 255.0f, 0xEF / 255.0f, 0x01 / 255.0f)},
    };
    for (const Case &c : cases)
    {
        // Starts from a grey that no valid row expects, so a refused text that still wrote
        // something would show.
        ImVec4 out(0.5f, 0.5f, 0.5f, 0.5f);
        style::hexToImVec4(c.text, &out);
        const ImVec4 want = c.valid ? c.value : ImVec4(0.5f, 0.5f, 0.5f, 0.5f);
        EXPECT_NEAR(out.x, want.x, 1e-6) << c.text;
        EXPECT_NEAR(out.y, want.y, 1e-6) << c.text;
        EXPECT_NEAR(out.z, want.z, 1e-6) << c.text;
        EXPECT_NEAR(out.w, want.w, 1e-6) << c.text;
    }
}

// Text written over a coloured fill (the red "Failed" bar) keeps the theme's text colour only
// where it reads there at 4.5 to 1: the Dark theme's white on its bright red is about 3.3 to 1,
// black on a mid red about 4.3 to 1.
TEST(Colours, TextOnAFillIsWrittenInAColourThatReadsThere)
{
    test_ui::BareContext bare;
    ImVec4 dark_red, mid_red, dark_window, light_window;
    style::hexToImVec4("#FF4D4DFF", &dark_red);
    style::hexToImVec4("#D92626FF", &mid_red);
    style::hexToImVec4("#1E1E24FF", &dark_window);
    style::hexToImVec4("#F2F2F5FF", &light_window);
    const ImVec4 black(0, 0, 0, 1), white(1, 1, 1, 1);
    // The two ends of the scale: (1 + 0.05) / (0 + 0.05) = 21 for black on white, and 1 for a
    // colour on itself.
    EXPECT_NEAR(style::contrastRatio(black, white), 21.0f, 1e-3);
    EXPECT_NEAR(style::contrastRatio(mid_red, mid_red), 1.0f, 1e-6);
    struct Case
    {
        const char *name;
        ImVec4 text, fill, expected;
    };
    // The first two rows need the text colour replaced, one by black and one by white; in the last
    // two it reads well enough and is kept.
    const Case cases[] = {
        {"white on the Dark theme's red", white, dark_red, black},
        {"black on a mid red", black, mid_red, white},
        {"white on the Dark theme's window", white, dark_window, white},
        {"black on the Light theme's window", black, light_window, black},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        // textColourOn takes only the fill and finds the text colour in the current style, so this
        // has to be set before the call.
        ImGui::GetStyle().Colors[ImGuiCol_Text] = c.text;
        const ImVec4 chosen = style::textColourOn(c.fill);
        // Compared as packed 8-bit channels, so tiny float differences do not matter.
        EXPECT_EQ(ImGui::ColorConvertFloat4ToU32(chosen), ImGui::ColorConvertFloat4ToU32(c.expected));
        EXPECT_GE(style::contrastRatio(chosen, c.fill), style::READABLE_CONTRAST);
    }
}

TEST(Textures, DeletionsQueuedAnywhereHappenAtTheNextDrain)
{
    auto old_delete = deleteImageTexture;
    std::vector<unsigned int> deleted;
    deleteImageTexture = [&](unsigned int t) { deleted.push_back(t); };
    drainPendingImageTextureDeletes(); // whatever was pending before this test

    // Queues from a second thread, joined before anything is checked: the calls only record the
    // names, and the hook runs on the thread that drains.
    std::thread([]() {
        queueImageTextureDelete(7);
        queueImageTextureDelete(7);
        queueImageTextureDelete(0);
    }).join();
    EXPECT_TRUE(deleted.empty());
    drainPendingImageTextureDeletes();
    // The queue filters nothing: the repeated 7 and the 0 both reach the hook, in the order they
    // were queued.
    EXPECT_EQ(deleted, (std::vector<unsigned int>{7, 7, 0}));
    drainPendingImageTextureDeletes();
    EXPECT_EQ(deleted.size(), 3u);

    // A hook that queues again waits for the next drain.
    deleteImageTexture = [&](unsigned int t) {
        deleted.push_back(t);
        // Queues from inside the hook, while a drain is running. That drain must end with 1 as the
        // last deletion and leave 2 for the following one.
        if (t == 1)
            queueImageTextureDelete(2);
    };
    queueImageTextureDelete(1);
    drainPendingImageTextureDeletes();
    EXPECT_EQ(deleted.back(), 1u);
    drainPendingImageTextureDeletes();
    EXPECT_EQ(deleted.back(), 2u);

    // Without a delete hook the queue is emptied all the same.
    deleteImageTexture = nullptr;
    // With no hook set, 9 is dropped rather than kept, so the hook installed afterwards never sees
    // it.
    queueImageTextureDelete(9);
    drainPendingImageTextureDeletes();
    deleteImageTexture = [&](unsigned int t) { deleted.push_back(t); };
    drainPendingImageTextureDeletes();
    EXPECT_NE(deleted.back(), 9u);
    // The test's lambda refers to the local `deleted`, so it must not stay installed after the
    // test returns.
    deleteImageTexture = old_delete;
}

// The input holds one whole plane per channel; the output is one word per pixel, with red in the
// lowest byte and alpha in the highest.
TEST(Textures, PlanarBuffersToPackedRgba)
{
    const unsigned int untouched = 0xDEADBEEF;
    {
        unsigned char grey[] = {0x80, 0x00, 0xFF};
        unsigned int out[3] = {untouched, untouched, untouched};
        uchar_to_rgba(grey, out, 3, 1);
        // A single channel is copied to red, green and blue, and alpha is filled with 0xFF.
        EXPECT_EQ(out[0], 0xFF808080u);
        EXPECT_EQ(out[1], 0xFF000000u);
        EXPECT_EQ(out[2], 0xFFFFFFFFu);
    }
    {
        unsigned char rgb[] = {1, 2, 3, 4, 5, 6}; // two pixels: planes R, G, B
        unsigned int out[2];
        uchar_to_rgba(rgb, out, 2, 3);
        // Pixel 0 takes the first entry of each plane, 1, 3 and 5, which reads 05 03 01 from blue
        // down to red.
        EXPECT_EQ(out[0], 0xFF050301u);
        EXPECT_EQ(out[1], 0xFF060402u);
    }
    {
        unsigned short rgba[] = {0x01FF, 0xFFFF, 0x1234, 0x00FF};
        unsigned int out[1];
        ushort_to_rgba(rgba, out, 1, 4);
        // Sixteen-bit samples keep their high byte without rounding: 0x01FF becomes 0x01, and the
        // alpha 0x00FF becomes 0.
        EXPECT_EQ(out[0], 0x0012FF01u);
    }
    {
        unsigned char two[] = {1, 2, 3, 4};
        unsigned int out[2] = {untouched, untouched};
        // Two channels are not a supported layout, and a count of zero or below means no pixels;
        // in all three calls the output stays untouched.
        uchar_to_rgba(two, out, 2, 2);
        uchar_to_rgba(two, out, 0, 1);
        uchar_to_rgba(two, out, -5, 1);
        EXPECT_EQ(out[0], untouched);
        EXPECT_EQ(out[1], untouched);
    }
    {
        // In place: the planes at the start of the words' own buffer.
        const int n = 37;
        std::vector<unsigned int> buffer(n);
        // 148 bytes, filled below with values that all differ, since 7 shares no factor with 256.
        // A byte taken from the wrong place therefore shows.
        std::vector<unsigned char> planes(n * 4);
        for (int i = 0; i < n * 4; i++)
            planes[i] = (unsigned char)(i * 7 + 3);
        std::memcpy(buffer.data(), planes.data(), planes.size());
        std::vector<unsigned int> expected(n);
        uchar_to_rgba(planes.data(), expected.data(), n, 4);
        // Source and destination overlap: writing word 0 covers bytes 0 to 3, which hold the red
        // of pixels 0 to 3. The result must still equal the conversion between separate buffers
        // above.
        uchar_to_rgba((unsigned char *)buffer.data(), buffer.data(), n, 4);
        EXPECT_EQ(buffer, expected);
    }
}

TEST(Recstart, SettingsFromTheCommandLine)
{
    struct Case
    {
        std::vector<std::string> args;
        nlohmann::json expected;
    };
    // Options that were not given are left out of the settings, and with none at all the result is
    // null. A repeated sample rate is added up: 1000 + 500 = 1500.
    const Case cases[] = {
        {{"recstart"}, nullptr},
        {{"recstart", "--start_recorder_device", "--samplerate=2400000"}, {{"samplerate", 2400000}, {"start_recorder_device", true}}},
        {{"recstart", "--samplerate=1000", "--samplerate=500"}, {{"samplerate", 1500}}},
        {{"recstart", "--engage_autotrack"}, {{"engage_autotrack", true}}},
    };
    for (const Case &c : cases)
    {
        // A new parser and handler for each case, so values parsed for one cannot carry over into
        // the next.
        CLI::App app;
        auto handler = std::make_shared<corvane::RecStartCmdHandler>();
        handler->reg(&app);
        // The program's name takes the place of argv[0], which the parser does not treat as an
        // argument.
        std::vector<std::string> words = {"tessary-ui"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        // These pointers lead into the strings of `words`, which must not change or go away until
        // parsing is done.
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        app.parse((int)argv.size(), argv.data());
        CLI::App *sub = app.get_subcommand("recstart");
        nlohmann::json settings = corvane::RecStartCmdHandler::settingsFrom(sub, handler->samplerate, handler->start_recorder_device, handler->engage_autotrack);
        EXPECT_EQ(settings, c.expected) << c.args.back();
        if (c.expected.is_null())
            EXPECT_TRUE(settings.is_null()) << "null, not an empty object";
    }
}
