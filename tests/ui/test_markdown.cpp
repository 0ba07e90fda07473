// The Markdown view: link and image callbacks (bare context, texture hooks of the test's own),
// a fixture drawn in the window, and the program's way of opening links.

#include "bare_input.h"
#include "fake_textures.h"
#include "test_window.h"
#include "ui_harness.h"

#include "backend.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/signal_masks.h"
#include "support/temp_dir.h"
#include "support/timing.h"
#include "widgets/backend_hooks.h"
#include "widgets/markdown.h"
#include "widgets/style.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

using corvane::widgets::MarkdownHelper;

namespace
{
    // Every address handed to the backend, with the hook put back afterwards.
    struct OpenedUrls
    {
        std::vector<std::string> urls;
        decltype(backend::openUrl) saved = backend::openUrl;
        OpenedUrls()
        {
            backend::openUrl = [this](std::string url) { urls.push_back(url); };
        }
        ~OpenedUrls() { backend::openUrl = saved; }
    };

    ImGui::MarkdownLinkCallbackData linkData(const std::string &link, void *user = nullptr, bool image = false)
    {
        ImGui::MarkdownLinkCallbackData d;
        d.link = link.c_str();
        d.linkLength = (int)link.size();
        d.userData = user;
        d.isImage = image;
        return d;
    }

    std::string readFile(const std::string &path)
    {
        std::ifstream f(path, std::ios::binary);
        std::stringstream s;
        s << f.rdbuf();
        return s.str();
    }

    // A resource folder of the test's own, found through the working directory.
    struct OwnResources
    {
        test_support::TempDir dir;
        test_support::ScopedEnv env{"TESSARY_USE_CWD_RESOURCES", "1"};
        std::string previous = std::filesystem::current_path().string();
        OwnResources()
        {
            std::filesystem::create_directories(dir.file("resources/md"));
            std::filesystem::current_path(dir.path);
        }
        ~OwnResources() { std::filesystem::current_path(previous); }
        void image(const std::string &name, int width, int height)
        {
            corvane::image::Image img(8, width, height, 3);
            corvane::image::save_png(img, dir.file("resources/" + name));
        }
    };
} // namespace

TEST(Markdown, LinksOpenOnlyThroughTheBackendAndOnlyWebAndMailAddresses)
{
    struct Case
    {
        std::string link;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/tessary", true},
        {"http://example.org/a?b=c&d=$(id)", true}, // one argument, never read by a shell
        {"mailto:someone@example.org", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://example.org/a b", false},
        {"https://example.org/\nrm -rf", false},
        {"https://", false},
        {"-help", false},
        {"\xff\xfe", false},
        {"", false},
    };
    for (const Case &c : cases)
    {
        OpenedUrls opened;
        test_support::LogCapture log;
        MarkdownHelper::link_callback(linkData(c.link));
        EXPECT_EQ(opened.urls.size(), c.opened ? 1u : 0u) << c.link;
        if (c.opened)
        {
            EXPECT_EQ(opened.urls[0], c.link);
            EXPECT_TRUE(log.hasLine("Opening URL " + c.link, slog::LOG_INFO));
        }
        else
            EXPECT_EQ(log.count("only http, https and mailto links open", slog::LOG_ERROR), 1) << c.link;
    }

    // An image link does nothing; a program without the hook reports it.
    OpenedUrls opened;
    MarkdownHelper::link_callback(linkData("https://example.org/i.png", nullptr, true));
    EXPECT_TRUE(opened.urls.empty());
    backend::openUrl = nullptr;
    test_support::LogCapture log;
    MarkdownHelper::link_callback(linkData("https://example.org"));
    EXPECT_TRUE(log.hasLine("Error opening URL!", slog::LOG_ERROR));
}

TEST(Markdown, ImagesLoadOncePerTextAndFitTheWindow)
{
    OwnResources res;
    res.image("md/wide.png", 800, 100);
    test_ui::FakeTextures textures;
    test_ui::BareContext ctx;
    MarkdownHelper md;

    auto ask = [&](const std::string &link, float window_width) {
        ImGui::MarkdownImageData out;
        ctx.frame([&]() {
            ImGui::SetNextWindowSize(ImVec2(window_width, 300));
            ImGui::Begin("md", nullptr, ImGuiWindowFlags_NoScrollbar);
            ImGui::SetNextItemWidth(0);
            ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
            out = MarkdownHelper::image_callback(linkData(link, &md, true));
            ImGui::PopStyleVar();
            ImGui::End();
        });
        return out;
    };

    ImGui::MarkdownImageData a = ask("md/wide.png", 400);
    ImGui::MarkdownImageData b = ask("md/wide.png", 400);
    EXPECT_TRUE(a.isValid);
    EXPECT_EQ(textures.uploads.size(), 1u) << "two links to one file: one texture";
    EXPECT_EQ(a.user_texture_id, b.user_texture_id);
    const float available = a.size.x;
    EXPECT_LT(available, 400.0f);
    EXPECT_NEAR(a.size.y, 100.0f * available / 800.0f, 0.01f) << "fitted, keeping the aspect";
    ImGui::MarkdownImageData wide = ask("md/wide.png", 1100);
    EXPECT_EQ(wide.size.x, 800.0f) << "grows back to its own size";
    EXPECT_EQ(wide.size.y, 100.0f);
    EXPECT_EQ(textures.uploads.begin()->second.width, 800);

    // Missing and escaping paths: nothing drawn, each asked once per text, no texture.
    test_support::LogCapture log;
    for (const char *link : {"md/missing.png", "../outside.png", "/etc/hostname", "md/../../x.png"})
    {
        EXPECT_FALSE(ask(link, 400).isValid) << link;
        EXPECT_FALSE(ask(link, 400).isValid) << link;
    }
    EXPECT_EQ(md.cachedImages(), 5u);
    EXPECT_EQ(textures.uploads.size(), 1u);
    EXPECT_EQ(log.count("must lie within the resources", slog::LOG_WARN), 3);
    EXPECT_EQ(log.count("does not exist", slog::LOG_ERROR), 0);

    // A new text loads its images again; the old texture goes through the deletion queue.
    const unsigned int first = textures.uploads.begin()->first;
    md.set_md("![again](md/wide.png)");
    EXPECT_EQ(md.cachedImages(), 0u);
    drainPendingImageTextureDeletes();
    EXPECT_EQ(textures.deleted, std::vector<unsigned int>{first});
    ask("md/wide.png", 400);
    EXPECT_EQ(textures.uploads.size(), 2u);
}

TEST(MarkdownWindow, TheFixtureDrawnAsWritten)
{
    test_ui::UiHost &ui = test_ui::UiHost::get();
    OpenedUrls opened;
    MarkdownHelper md;
    md.set_md(readFile(std::string(TESSARY_TEST_DATA_DIR) + "/ui/markdown_fixture.md"));
    test_ui::TestWindow window("Markdown test", ImVec2(270, 30), ImVec2(720, 545), [&]() { md.render(); });
    ui.frames(3);
    test_ui::Screenshot shot = ui.screenshot("markdown_fixture");

    // Headings: levels 1 and 2 in the big font, 3 in the normal one, each over a separator.
    auto title = ui.findText("Tessary Credits");
    auto libraries = ui.findText("Libraries");
    auto example = ui.findText("Example");
    auto body = ui.findText("Receives");
    ASSERT_TRUE(title && libraries && example && body);
    const float body_height = body->max.y - body->min.y;
    EXPECT_GT(title->max.y - title->min.y, 1.3f * body_height);
    EXPECT_GT(libraries->max.y - libraries->min.y, 1.3f * body_height);
    EXPECT_LT(example->max.y - example->min.y, 0.8f * (title->max.y - title->min.y));
    // A separator: one row below the heading unlike the window's background over its width.
    const test_ui::Rgba window_bg = shot.pixel(960, (int)title->centre().y);
    int separator_rows = 0;
    for (int y = (int)title->max.y + 1; y < (int)body->min.y; y++)
        if (shot.count((int)title->min.x, y, (int)title->min.x + 600, y + 1, [&](test_ui::Rgba p) { return std::abs(p.r - window_bg.r) > 15; }) > 550)
            separator_rows++;
    EXPECT_GE(separator_rows, 1);

    // The two source lines make one paragraph; emphasis and code words are there.
    // (Slanted glyphs are not read back as one word, so "slanted" is looked at in the screenshot.)
    for (const char *words : {"strong", "inline", "code,", "two source lines.", "a nested item", "First numbered", "Second numbered"})
        EXPECT_TRUE(ui.findText(words)) << words;
    // List items start right of a bullet, the nested one further right.
    auto item = ui.findText("Dear ImGui");
    auto nested = ui.findText("a nested item");
    ASSERT_TRUE(item && nested);
    EXPECT_GT(nested->min.x, item->min.x + 10);
    const ImVec4 text = ImGui::GetStyle().Colors[ImGuiCol_Text];
    EXPECT_GT(shot.count((int)item->min.x - 20, (int)item->min.y, (int)item->min.x - 2, (int)item->max.y, [&](test_ui::Rgba p) {
        return std::abs(p.r - text.x * 255) < 30 && std::abs(p.g - text.y * 255) < 30 && std::abs(p.b - text.z * 255) < 30;
    }), 3) << "a bullet";
    EXPECT_TRUE(ui.findText("1.") && ui.findText("2."));

    // The code block on its framed background, drawn as written.
    auto code = ui.findText("int main() { return 0; }");
    ASSERT_TRUE(code);
    const ImVec4 frame = ImGui::GetStyle().Colors[ImGuiCol_FrameBg];
    const test_ui::Rgba behind = shot.pixel((int)code->max.x + 20, (int)code->centre().y);
    EXPECT_NEAR(behind.r, frame.x * 255 * frame.w + shot.pixel(300, 560).r * (1 - frame.w), 12);

    // The image of the resources is drawn (the icon is not the window's background).
    const test_ui::Rgba background = shot.pixel(980, 300);
    auto below = ui.findText("Refused:");
    ASSERT_TRUE(below);
    EXPECT_GT(shot.count(280, (int)below->max.y + 4, 560, (int)below->max.y + 60, [&](test_ui::Rgba p) { return !(p == background); }), 500);

    // A link: in the link colour, its address as tooltip, opened through the backend on a click.
    auto link = ui.findText("project page");
    ASSERT_TRUE(link);
    const ImVec4 link_colour = ImGui::GetStyle().Colors[ImGuiCol_ButtonHovered];
    EXPECT_GT(shot.count((int)link->min.x, (int)link->min.y, (int)link->max.x, (int)link->max.y, [&](test_ui::Rgba p) {
        return std::abs(p.r - link_colour.x * 255) < 25 && std::abs(p.g - link_colour.y * 255) < 25 && std::abs(p.b - link_colour.z * 255) < 25;
    }), 10);
    ui.moveMouse(link->centre().x, link->centre().y);
    ui.frames(2);
    ui.screenshot("markdown_link_hovered");
    EXPECT_TRUE(ui.findText("https://example.org/tessary"));
    ui.clickAt(link->centre().x, link->centre().y);
    EXPECT_EQ(opened.urls, std::vector<std::string>{"https://example.org/tessary"});

    // Links of other schemes are refused where they are clicked.
    for (const char *refused : {"local file", "script"})
    {
        auto hit = ui.findText(refused);
        ASSERT_TRUE(hit) << refused;
        ui.clickAt(hit->centre().x, hit->centre().y);
    }
    EXPECT_EQ(opened.urls.size(), 1u);
    ui.moveMouse(5, 590);
}

TEST(MarkdownWindow, TheProgramStartsTheBrowserWithoutAShell)
{
    test_ui::UiHost::get();
    test_support::TempDir dir;
    // A browser of the test's own: it writes each argument on a line of its own.
    const std::string script = dir.file("xdg-open");
    // It first notes the signals it was started with blocked, through builtins only: the
    // shell blocks others while it waits for a program.
    std::ofstream(script) << "#!/bin/sh\nwhile read -r line; do case $line in SigBlk*) echo \"$line\" > '" << dir.file("mask") << "';; esac; done < /proc/$$/status\n"
                          << "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << dir.file("args") << "'; done\n"
                          << "case \"$1\" in *fail*) exit 3;; esac\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    test_support::ScopedEnv path("PATH", (dir.path + ":" + std::getenv("PATH")).c_str());

    const std::string url = "https://example.org/a?b=1&c=$(touch " + dir.file("pwned") + ");x`id`";
    corvane::ui::funcOpenUrl(url);
    // The browser has ended once its file ends with a line; an argument split in two would
    // have made it two lines.
    ASSERT_TRUE(test_support::waitUntil([&] {
        const std::string args = std::filesystem::exists(dir.file("args")) ? readFile(dir.file("args")) : "";
        return !args.empty() && args.back() == '\n';
    }));
    EXPECT_EQ(readFile(dir.file("args")), url + "\n") << "one argument, as written";
    EXPECT_FALSE(std::filesystem::exists(dir.file("pwned")));

    test_support::LogCapture log;
    corvane::ui::funcOpenUrl("https://example.org/fail");
    test_support::waitUntil([&] { return log.contains("Error opening URL!"); });
    EXPECT_TRUE(log.hasLine("Error opening URL!", slog::LOG_ERROR));

    // Handed SIGCHLD blocked, the browser could not wait for what it starts: it gets it
    // unblocked, and every other blocked signal blocked.
    std::filesystem::remove(dir.file("args"));
    {
        test_support::ScopedBlockedSignals blocked({SIGCHLD, SIGUSR1});
        corvane::ui::funcOpenUrl("https://example.org/blocked");
    }
    ASSERT_TRUE(test_support::waitUntil([&] { return std::filesystem::exists(dir.file("args")); }));
    const uint64_t mask = test_support::blockedSignalsIn(readFile(dir.file("mask")));
    EXPECT_EQ(mask & (test_support::signalBit(SIGCHLD) | test_support::signalBit(SIGUSR1)), test_support::signalBit(SIGUSR1)) << std::hex << mask;
}
