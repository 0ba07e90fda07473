// File and folder selectors and the save-image dialog, with dialog hooks of the tests' own.

#include "bare_input.h"
#include "test_window.h"
#include "ui_harness_input.h"
#include "ui_harness.h"

#include "core/config.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/full_disk.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "widgets/backend_hooks.h"
#include "widgets/file_select.h"
#include "widgets/style.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace
{
    // Replaces a hook for the test and puts the previous one back.
    template <typename F>
    struct ScopedHook
    {
        F &hook;
        F saved;
        ScopedHook(F &hook, F replacement) : hook(hook), saved(hook) { hook = std::move(replacement); }
        ~ScopedHook() { hook = saved; }
    };

    struct Selector
    {
        FileSelectWidget widget;
        bool changed = false;
        ImVec2 button_min, button_max;
        bool button_disabled = false; // while a dialog runs
        Selector(bool directory, bool load_button) : widget("test", "Pick", directory, load_button) {}
        void draw()
        {
            changed = widget.draw("") || changed;
            button_min = ImGui::GetItemRectMin();
            button_max = ImGui::GetItemRectMax();
            button_disabled = (GImGui->LastItemData.InFlags & ImGuiItemFlags_Disabled) != 0;
        }
        // The path field is the first item of the window.
        static ImVec2 field() { return ImVec2(40, 8 + ImGui::GetFrameHeight() / 2); }
    };

    // Frames until the dialog's worker has answered and the widget has taken the answer: its
    // field and button, disabled while a dialog runs, are enabled again.
    void settle(test_ui::BareInput &input, const Selector &s, const std::function<bool()> &answered)
    {
        EXPECT_TRUE(test_support::waitUntil([&] {
            input.frame();
            return answered() && !s.button_disabled;
        })) << "the dialog did not end";
    }
} // namespace

TEST(FileSelect, ValidityFollowsTheFileSystemAndTheMode)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("a.cf32")) << "x";
    std::ofstream(dir.file("\xff\xfe.raw")) << "x"; // a name that is no UTF-8
    std::filesystem::create_directories(dir.file("sub"));

    struct Case
    {
        std::string path;
        bool directory, valid;
    };
    const Case cases[] = {
        {dir.file("a.cf32"), false, true},   {dir.file("sub"), false, false}, {dir.file("missing"), false, false},
        {dir.file("a.cf32"), true, false},   {dir.file("sub"), true, true},   {dir.file("\xff\xfe.raw"), false, true},
        {"", false, false},                  {"", true, false},               {std::string("x\0y", 3), false, false},
    };
    test_ui::BareContext ctx;
    for (const Case &c : cases)
    {
        FileSelectWidget w("v", "t", c.directory);
        w.setPath(c.path);
        EXPECT_FALSE(w.isValid()) << "nothing is known before the first draw";
        ctx.frame([&]() {
            ImGui::Begin("w");
            EXPECT_FALSE(w.draw("")) << "no edit, no change";
            ImGui::End();
        });
        EXPECT_EQ(w.isValid(), c.valid) << c.path << (c.directory ? " (folder)" : " (file)");
    }
}

TEST(FileSelect, TypedPathsAndAddressesWhereTheLoadButtonAllowsThem)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("in.wav")) << "x";
    for (bool load : {false, true})
    {
        test_ui::BareContext ctx;
        Selector s(false, load);
        test_ui::BareInput input(ctx, [&]() { s.draw(); });
        input.frame();

        input.enter(Selector::field(), dir.file("in.wav"));
        EXPECT_TRUE(s.changed);
        EXPECT_TRUE(s.widget.isValid());
        EXPECT_EQ(s.widget.getPath(), dir.file("in.wav"));

        s.changed = false;
        input.enter(Selector::field(), "https://example.com/pass.cadu");
        EXPECT_EQ(s.changed, load) << "an address counts only with the Load button";
        EXPECT_FALSE(s.widget.isValid());

        s.changed = false;
        input.enter(Selector::field(), dir.file("nothing.here"));
        EXPECT_FALSE(s.changed);
        if (load)
        {
            // With a usable path the Load button (the last item) reports it again.
            s.widget.setPath(dir.file("in.wav"));
            input.frame();
            s.changed = false;
            input.click(test_ui::centre(s.button_min, s.button_max));
            EXPECT_TRUE(s.changed);
        }
    }
}

TEST(FileSelect, TheDialogRunsOnAWorkerAndItsAnswerArrivesLater)
{
    test_support::TempDir dir;
    std::ofstream(dir.file("chosen.ziq")) << "x";
    std::promise<std::string> answer;
    std::shared_future<std::string> later = answer.get_future().share();
    backend::DialogFilters seen_filters;
    std::string seen_default;
    std::thread::id dialog_thread;
    ScopedHook<decltype(backend::selectFileDialog)> hook(backend::selectFileDialog, [&](backend::DialogFilters f, std::string def) {
        seen_filters = f;
        seen_default = def;
        dialog_thread = std::this_thread::get_id();
        return later.get();
    });

    test_ui::BareContext ctx;
    Selector s(false, false);
    s.widget.setDefaultDir(dir.path);
    test_ui::BareInput input(ctx, [&]() { s.draw(); });
    input.frame();
    input.click(test_ui::centre(s.button_min, s.button_max));
    input.frames(3); // the interface keeps drawing while the dialog is open
    EXPECT_FALSE(s.changed);

    answer.set_value(dir.file("chosen.ziq"));
    test_support::waitUntil([&] {
        input.frame();
        return s.changed;
    });
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(s.widget.getPath(), dir.file("chosen.ziq"));
    EXPECT_TRUE(s.widget.isValid());
    EXPECT_NE(dialog_thread, std::this_thread::get_id());
    EXPECT_EQ(seen_default, dir.path + "/");
    EXPECT_EQ(seen_filters, (backend::DialogFilters{{"All Files", "*"}}));
}

TEST(FileSelect, CancelledOrMissingDialogsKeepThePathTyped)
{
    test_support::TempDir dir;
    std::atomic<int> asked{0}; // the dialog runs on a thread of its own
    std::string folder_default;
    ScopedHook<decltype(backend::selectFolderDialog)> hook(backend::selectFolderDialog, [&](std::string def) {
        folder_default = def; // before the count the test waits on
        asked++;
        return std::string(); // cancelled
    });
    test_ui::BareContext ctx;
    Selector s(true, false);
    s.widget.setPath(dir.path);
    s.widget.setDefaultDir(dir.path + "/");
    test_ui::BareInput input(ctx, [&]() { s.draw(); });
    input.frame();
    input.click(test_ui::centre(s.button_min, s.button_max));
    settle(input, s, [&]() { return asked > 0; });
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(folder_default, dir.path + "/") << "a trailing slash is not doubled";
    EXPECT_FALSE(s.changed);
    EXPECT_EQ(s.widget.getPath(), dir.path);

    // No dialog at all (a program without a window): the button says why, typing still works.
    ScopedHook<decltype(backend::selectFolderDialog)> none(backend::selectFolderDialog, nullptr);
    test_support::LogCapture log;
    input.click(test_ui::centre(s.button_min, s.button_max));
    settle(input, s, [&]() { return log.contains("No file dialog is available here"); });
    EXPECT_TRUE(log.contains("No file dialog is available here"));
    std::filesystem::create_directories(dir.file("typed"));
    input.enter(Selector::field(), dir.file("typed"));
    EXPECT_TRUE(s.changed);
    EXPECT_EQ(s.widget.getPath(), dir.file("typed"));

    // A runner's own state, as the explorer's open menu uses it.
    fileutils::DirSelTh runner("/");
    runner.dialog_thread.join();
    EXPECT_TRUE(runner.done);
    EXPECT_EQ(runner.result, "");
}

TEST(SaveImageDialog, OffersTheFormatsWithTheConfiguredOneFirst)
{
    test_support::TempDir dir;
    // A name without an image extension is written in the configured format, as the program
    // always has one.
    nlohmann::ordered_json saved_cfg;
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        saved_cfg = corvane::corvane_cfg.main_cfg;
        corvane::corvane_cfg.main_cfg["corvane_general"]["image_format"]["value"] = "png";
    }
    struct Restore
    {
        nlohmann::ordered_json &cfg;
        ~Restore()
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg = cfg;
        }
    } restore{saved_cfg};
    corvane::image::Image img(8, 4, 3, 3);
    for (size_t i = 0; i < img.size(); i++)
        img.set(i, (int)(i * 20));

    struct Case
    {
        std::string format;     // *format before
        std::string chosen;     // what the user picks ("" cancels)
        std::string first_filter;
        std::string proposed;   // the name offered
        std::string format_after;
        std::string written;    // the name returned: the file written
    };
    const Case cases[] = {
        {"png", "a.png", "PNG Files", "pass.png", "png", "a.png"},
        {"tif", "b.tiff", "TIFF Files", "pass.tif", "tiff", "b.tiff"},
        {"jpeg", "c.jpeg", "JPEG Files", "pass.jpeg", "jpeg", "c.jpeg"},
        {"ppm", "d.ppm", "PBM Files", "pass.ppm", "ppm", "d.ppm"},
        {"webp", "e.png", "PNG Files", "pass.webp", "png", "e.png"}, // unknown: order kept, its name offered
        {"TIF", "f.png", "PNG Files", "pass.TIF", "png", "f.png"},   // matched case-sensitively
        {"png", "noextension", "PNG Files", "pass.png", "png", "noextension.png"},
        {"qoi", "g.", "QOI Files", "pass.qoi", "qoi", "g..png"},     // a bare dot changes nothing
        {"png", "", "PNG Files", "pass.png", "png", ""},
    };
    for (const Case &c : cases)
    {
        backend::DialogFilters filters;
        std::string default_dir, name;
        ScopedHook<decltype(backend::saveFileDialog)> hook(backend::saveFileDialog, [&](backend::DialogFilters f, std::string d, std::string n) {
            filters = f;
            default_dir = d;
            name = n;
            return c.chosen.empty() ? "" : dir.file(c.chosen);
        });
        std::string format = c.format;
        const std::string saved = corvane::save_image_dialog("pass", dir.path, "Save Image", &img, &format);
        EXPECT_EQ(saved, c.written.empty() ? "" : dir.file(c.written)) << c.chosen;
        ASSERT_EQ(filters.size(), 6u);
        EXPECT_EQ(filters[0].first, c.first_filter) << c.format;
        EXPECT_EQ(default_dir, dir.path + "/");
        EXPECT_EQ(name, c.proposed);
        EXPECT_EQ(format, c.format_after) << c.chosen;
    }
    // Those with an image extension were written as that format.
    corvane::image::Image back;
    corvane::image::load_img(back, dir.file("b.tiff"));
    EXPECT_EQ(back.width(), 4u);
    EXPECT_EQ(back.get(2, 5), img.get(2, 5));
    EXPECT_TRUE(std::filesystem::exists(dir.file("noextension.png")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("pass.png")));

    // Every filter but the chosen one keeps the table's order.
    backend::DialogFilters filters;
    ScopedHook<decltype(backend::saveFileDialog)> hook(backend::saveFileDialog, [&](backend::DialogFilters f, std::string, std::string) {
        filters = f;
        return std::string();
    });
    std::string format = "qoi";
    corvane::save_image_dialog("x", "/tmp", "", &img, &format);
    std::vector<std::string> order;
    for (auto &f : filters)
        order.push_back(f.first);
    EXPECT_EQ(order, (std::vector<std::string>{"QOI Files", "PNG Files", "JPEG 2000 Files", "JPEG Files", "PBM Files", "TIFF Files"}));
    EXPECT_EQ(filters[3].second, "*.jpg *.jpeg");
}

TEST(FileSelectWindow, ThePicksOfTheProgramsDialogAndATypedPathWithoutOne)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    test_support::TempDir dir;
    std::ofstream(dir.file("pass.cadu")) << "x";
    // No desktop portal here, so the program asks zenity: one of the test's own that
    // answers with a path.
    test_support::ScopedEnv no_session("DBUS_SESSION_BUS_ADDRESS", nullptr);
    test_support::TempDir bin;
    std::ofstream(bin.file("zenity")) << "#!/bin/sh\necho '" << dir.file("pass.cadu") << "'\n";
    std::filesystem::permissions(bin.file("zenity"), std::filesystem::perms::owner_all);
    auto path = std::make_unique<test_support::ScopedEnv>("PATH", (bin.path + ":" + std::getenv("PATH")).c_str());

    FileSelectWidget widget("window", "Select Input File");
    int changes = 0;
    ImVec2 field, button;
    test_ui::TestWindow window("File selector", ImVec2(270, 40), ImVec2(700, 120), [&]() {
        field = ImGui::GetCursorScreenPos();
        changes += widget.draw("a recording") ? 1 : 0;
        button = test_ui::centre(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    });
    ui.frames(2);
    EXPECT_TRUE(ui.findText("a recording")) << "the hint of an empty entry";
    ui.clickAt(button.x, button.y);
    EXPECT_TRUE(ui.waitFor([&]() { return changes > 0; }, 1000));
    EXPECT_EQ(widget.getPath(), dir.file("pass.cadu"));
    ui.frames(1);
    ui.screenshot("file_selector_picked");
    EXPECT_TRUE(ui.findText(dir.file("pass.cadu")));

    // No dialog program at all: the button logs why, and the path is typed instead.
    path.reset(); // the old PATH back before the new one, not after
    path = std::make_unique<test_support::ScopedEnv>("PATH", "/nonexistent");
    test_support::LogCapture log;
    ui.clickAt(button.x, button.y);
    EXPECT_TRUE(ui.waitFor([&]() { return log.contains("no file dialog is available"); }, 1000)) << log.all();
    ui.frames(3);
    ui.clickAt(field.x + 30, field.y + 8);
    test_ui::selectAll(ui);
    test_ui::typeText(ui, dir.path);
    test_ui::pressKey(ui, ImGuiKey_Enter);
    EXPECT_EQ(widget.getPath(), dir.path);
    EXPECT_FALSE(widget.isValid()) << "a folder where a file is wanted";
    ui.screenshot("file_selector_typed_folder");
    const ImVec4 red = style::theme.red.Value;
    auto typed = ui.findText(dir.path);
    ASSERT_TRUE(typed);
    EXPECT_NEAR(ui.screenshot("file_selector_typed_folder").count((int)typed->min.x, (int)typed->min.y, (int)typed->max.x, (int)typed->max.y,
                                                                    [&](test_ui::Rgba p) { return std::abs(p.r - red.x * 255) < 40 && p.g < 120; }) > 10,
                1, 0) << "shown in red";
}

// A save that fails (a full disk) reaches the caller, which tells the user, and the file it
// was to replace stays as it was.
TEST(SaveImageDialog, AFailedSaveReachesTheCaller)
{
    test_support::TempDir dir;
    corvane::image::Image img(8, 4, 3, 3);
    std::ofstream(dir.file("kept.png")) << "an earlier image";
    ScopedHook<decltype(backend::saveFileDialog)> hook(backend::saveFileDialog,
                                                       [&](backend::DialogFilters, std::string, std::string) { return dir.file("kept.png"); });
    std::string format = "png", error;
    try
    {
        test_support::ScopedFileSizeLimit full(16); // below the PNG's header
        corvane::save_image_dialog("kept", dir.path, "Save Image", &img, &format);
    }
    catch (std::exception &e)
    {
        error = e.what();
    }
    EXPECT_EQ(error.rfind("Could not save image " + dir.file("kept.png") + ": cannot write " + dir.file("kept.png.part") + ": File too large", 0), 0u)
        << error;
    std::ifstream kept(dir.file("kept.png"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "an earlier image");
}
