/*
 * Runs the real user interface inside the test process on a private Xvfb display, gives it made-up
 * input and reads back what it drew. Creating the UiHost sets up the display, a temporary home and
 * two hooks, and from then on tests drive the program by rendering frames themselves. The input
 * hook copies the mouse, keys and typed text held in HostState into Dear ImGui's input; the
 * rendered hook stores the frame's text there and, when asked, its pixels. Searches and clicks by
 * label therefore work on the last rendered frame, so a change has to be followed by a frame
 * before it can be found. Registrations with GoogleTest clear old toasts before a test starts and
 * shut the program down after the last one.
 */
#include "ui_harness.h"

#include "app.h"
#include "backend.h"
#include "main_ui.h"
#include "notify_logger_sink.h"
#include "core/logger.h"
#include "image/image.h"
#include "image/io/image_io.h"
#include "support/sqlite_shell.h"
#include "support/temp_dir.h"

#include <GL/gl.h>
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_ui
{
    namespace
    {
        // --- The X server -------------------------------------------------------------

        XServer &xserver()
        {
            // The server object is never deleted, so the Xvfb process ends with this one through
            // the death signal set in the constructor. If the start fails the exception leaves the
            // static unset, and the next call tries again.
            static XServer *server = [] {
                auto *started = new XServer();
                if (started->name().empty())
                    throw std::runtime_error("Xvfb did not start (is the xvfb package installed?)");
                return started;
            }();
            return *server;
        }

        // --- Text on screen -------------------------------------------------------------

        struct Glyph
        {
            unsigned int codepoint;
            ImVec2 min, max;
            float line_top;  // top of the text line the glyph belongs to
            float font_size; // of the font it came from
            float origin_x;  // where the pen was for this glyph
            float advance;   // how far the pen moves after it
        };

        // glyph_of_byte has exactly one entry for each byte of text, so a byte position found in
        // the string leads straight to the glyph drawn there.
        struct TextLine
        {
            std::string text; // UTF-8, single spaces where words part
            std::vector<int> glyph_of_byte; // index into glyphs for each byte, -1 for inserted spaces
            std::vector<Glyph> glyphs;
        };

        // Encodes code points up to U+FFFF in one to three bytes. U+EB4B, for example, becomes EE
        // AD 8B.
        std::string utf8(unsigned int c)
        {
            std::string s;
            if (c < 0x80)
                s += (char)c;
            else if (c < 0x800)
            {
                s += (char)(0xC0 | (c >> 6));
                s += (char)(0x80 | (c & 0x3F));
            }
            else
            {
                s += (char)(0xE0 | (c >> 12));
                s += (char)(0x80 | ((c >> 6) & 0x3F));
                s += (char)(0x80 | (c & 0x3F));
            }
            return s;
        }

        // Reads the glyph quads of the rendered frame back into lines of text. A glyph is a
        // quad whose texture corners are those of a glyph of the font atlas.
        std::vector<TextLine> readText(ImDrawData *data)
        {
            // Orders texture corners by their exact bits rather than by float value. That is
            // enough because the vertices of a drawn glyph carry the same floats as the atlas
            // entry.
            struct Key
            {
                uint64_t bits;
                bool operator<(const Key &o) const { return bits < o.bits; }
            };
            auto key = [](float u, float v) {
                uint32_t a, b;
                std::memcpy(&a, &u, 4);
                std::memcpy(&b, &v, 4);
                return Key{(uint64_t)a << 32 | b};
            };
            // Two code points that share one picture have the same key, and the one stored last
            // wins. Text read back can therefore hold the other code point of such a pair.
            std::map<Key, std::pair<const ImFontGlyph *, const ImFont *>> atlas;
            for (ImFont *font : ImGui::GetIO().Fonts->Fonts)
                for (const ImFontGlyph &g : font->Glyphs)
                    if (g.Visible)
                        atlas[key(g.U0, g.V0)] = {&g, font};

            std::vector<TextLine> lines;
            // There is no draw data before a first frame is rendered; the result is then an empty
            // list.
            if (data == nullptr)
                return lines;
            for (int l = 0; l < data->CmdListsCount; l++)
            {
                const ImDrawList *list = data->CmdLists[l];
                const ImDrawVert *vtx = list->VtxBuffer.Data;
                const ImDrawIdx *idx = list->IdxBuffer.Data;
                std::vector<Glyph> run;
                // Turns the glyphs gathered so far into one or more lines and empties the run. It
                // is called wherever something other than a visible glyph interrupts the text.
                auto flush = [&]() {
                    if (run.empty())
                        return;
                    TextLine line;
                    for (size_t i = 0; i < run.size(); i++)
                    {
                        if (i > 0)
                        {
                            const Glyph &prev = run[i - 1];
                            // Tops less than a pixel apart count as the same line, provided the
                            // glyph does not lie left of the previous one. A step back to the left
                            // starts a new line even at the same height.
                            const bool same_line = std::fabs(prev.line_top - run[i].line_top) < 1.0f && run[i].min.x >= prev.min.x;
                            // No kerning here: within a word each glyph starts where the
                            // previous one's advance ended; anything further is a space.
                            const float gap = run[i].origin_x - (prev.origin_x + prev.advance);
                            if (!same_line)
                            {
                                // A wrapped text becomes separate lines with no space between
                                // them, so a label that wraps cannot be found as a whole.
                                lines.push_back(line);
                                line = TextLine();
                            }
                            else if (gap > std::max(1.0f, 0.1f * run[i].font_size))
                            {
                                // The gap must exceed a tenth of the font size, and at least one
                                // pixel: more than 2 pixels at size 20, more than 1 at size 8. The
                                // space has no glyph of its own, hence the -1.
                                line.text += ' ';
                                line.glyph_of_byte.push_back(-1);
                            }
                        }
                        std::string bytes = utf8(run[i].codepoint);
                        line.glyphs.push_back(run[i]);
                        // All bytes of a multi-byte character point to the one glyph just added.
                        for (size_t b = 0; b < bytes.size(); b++)
                            line.glyph_of_byte.push_back((int)line.glyphs.size() - 1);
                        line.text += bytes;
                    }
                    lines.push_back(line);
                    run.clear();
                };
                for (const ImDrawCmd &cmd : list->CmdBuffer)
                {
                    // A callback command has no triangles to read.
                    if (cmd.UserCallback != nullptr)
                        continue;
                    // Indices count from the command's own vertex offset, so both the base pointer
                    // and the number of vertices left are taken from there.
                    const ImDrawVert *base = vtx + cmd.VtxOffset;
                    const int vertices = list->VtxBuffer.Size - (int)cmd.VtxOffset;
                    // Every primitive is made of triangles, so a glyph starts at a multiple of 3 indices.
                    for (unsigned i = cmd.IdxOffset; i + 6 <= cmd.IdxOffset + cmd.ElemCount;)
                    {
                        const unsigned a = idx[i];
                        // A glyph's two triangles share the corners a and a + 2, top left and
                        // bottom right, which gives the index pattern a, a+1, a+2, a, a+2, a+3.
                        // The last test keeps the corner reads below inside the vertex buffer.
                        const bool quad = idx[i + 1] == a + 1 && idx[i + 2] == a + 2 && idx[i + 3] == a && idx[i + 4] == a + 2 && idx[i + 5] == a + 3 &&
                                          (int)a + 3 < vertices;
                        auto found = quad ? atlas.find(key(base[a].uv.x, base[a].uv.y)) : atlas.end();
                        // The opposite corner has to match as well, so a shape that merely starts
                        // at a glyph's texture corner is not taken for text.
                        if (found == atlas.end() || base[a + 2].uv.x != found->second.first->U1 || base[a + 2].uv.y != found->second.first->V1)
                        {
                            flush();
                            // Moves on by a single triangle, since the next glyph may start right
                            // after it; a recognised glyph takes up all 6 indices.
                            i += 3;
                            continue;
                        }
                        // A glyph made wholly transparent is not seen: no text.
                        if ((base[a].col & IM_COL32_A_MASK) == 0)
                        {
                            flush();
                            i += 6;
                            continue;
                        }
                        const ImFontGlyph *g = found->second.first;
                        // Text drawn at another size than the font's (a window's font scale, a
                        // size given to AddText) has the font's metrics scaled with it.
                        const float scale = g->Y1 > g->Y0 ? (base[a + 2].pos.y - base[a].pos.y) / (g->Y1 - g->Y0) : 1.0f;
                        // Subtracting the glyph's own offset gives tall and short letters the same
                        // line top. With Y0 = 4 and Y1 = 16, a quad drawn from y = 100 to 124 has
                        // scale 2 and its line top at 100 - 4 * 2 = 92. The pen position is found
                        // the same way from X0.
                        run.push_back(Glyph{g->Codepoint, base[a].pos, base[a + 2].pos, base[a].pos.y - g->Y0 * scale, found->second.second->FontSize * scale,
                                            base[a].pos.x - g->X0 * scale, g->AdvanceX * scale});
                        i += 6;
                    }
                    // Text is not joined across draw commands, so a change of clipping or texture
                    // ends the line.
                    flush();
                }
                flush();
            }
            return lines;
        }

        // --- Hosting --------------------------------------------------------------------

        struct HostState
        {
            std::unique_ptr<test_support::TempDir> home;
            // Dear ImGui takes this position to mean that there is no mouse, so nothing is hovered
            // until a test moves it.
            ImVec2 mouse{-FLT_MAX, -FLT_MAX};
            bool mouse_down = false;
            bool right_down = false;
            std::string typed;              // characters for the next frame
            std::vector<int> keys;          // ImGuiKey_ values held for the next frame
            bool ctrl = false;
            // A request for one frame's pixels, cleared by the rendered hook once they are in
            // shot.
            bool capture = false;
            Screenshot shot;
            std::vector<TextLine> last_text;
            bool started = false;
        };

        // Never deleted, so the hooks and the shutdown can still use it while other static objects
        // are being destroyed.
        HostState &state()
        {
            static HostState *s = new HostState();
            return *s;
        }

        void writePng(const Screenshot &shot)
        {
            corvane::image::Image img(8, shot.width, shot.height, 4);
            const size_t plane = (size_t)shot.width * shot.height;
            // The screenshot holds the four channels of a pixel side by side, while the image is
            // addressed by channel and pixel index: the green of pixel 5 comes from rgba[21].
            for (size_t i = 0; i < plane; i++)
                for (int c = 0; c < 4; c++)
                    img.set(c, i, shot.rgba[i * 4 + c]);
            corvane::image::save_png(img, shot.path);
        }

        // Ends the program after the last test, while the process is still fully alive, rather
        // than during static destruction.
        struct ShutDownAtEnd : ::testing::Environment
        {
            void TearDown() override { UiHost::shutDownIfStarted(); }
        };
        // Registered during static initialisation, before the tests run. GoogleTest takes
        // ownership of the environment, as it does of the listener appended below.
        [[maybe_unused]] ::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new ShutDownAtEnd);

        // One program serves every window test: each starts without the toasts the tests before
        // it left, so its screenshots show what it did.
        struct ToastsClearedPerTest : ::testing::EmptyTestEventListener
        {
            void OnTestStart(const ::testing::TestInfo &) override
            {
                // The sink is missing until the program has started, and then there are no toasts
                // to clear. Its mutex guards the list, as other threads may be logging.
                if (!corvane::notify_logger_sink)
                    return;
                std::lock_guard<std::mutex> lock(corvane::notify_logger_sink->mutex);
                ImGui::notifications.clear();
            }
        };
        // The value is of no interest: initialising it is what registers the listener.
        [[maybe_unused]] const bool toasts_cleared = [] {
            ::testing::UnitTest::GetInstance()->listeners().Append(new ToastsClearedPerTest);
            return true;
        }();
    } // namespace

    // Forks and executes Xvfb, then waits for the display number on a pipe. A failure does not
    // throw here: the name stays empty, which xserver() checks for.
    XServer::XServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const pid_t parent = getpid();
        pid = fork();
        if (pid == 0)
        {
            // Has the kernel kill the server when the thread that forked it ends, even after a
            // crash. The first use must therefore come from a thread that lives as long as the
            // display is needed.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            // If the parent died before prctl took effect, no signal would come any more; a
            // changed parent process shows this.
            if (getppid() != parent)
                _exit(126);
            close(fds[0]);
            int devnull = open("/dev/null", O_WRONLY);
            // Keeps the server's own messages out of the test output.
            dup2(devnull, 1);
            dup2(devnull, 2);
            std::string fd = std::to_string(fds[1]);
            // -displayfd: the server picks a free display and writes its number.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset", (char *)nullptr);
            // Reached when Xvfb could not be executed. _exit leaves without running the exit
            // handlers copied from the test process.
            _exit(127);
        }
        // While this process held the write end open, a server that died early would never show as
        // end of file, and the loop below would sit out its timeout.
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        char c;
        // Waits up to 15 seconds for each byte and stops at the newline, at end of file or on a
        // timeout. Reading "99" and a newline gives the display name ":99".
        while (pid > 0 && poll(&p, 1, 15000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (pid > 0 && !number.empty())
            display_name = ":" + number;
        else
            end(SIGKILL);
    }

    XServer::~XServer() { end(SIGTERM); }

    void XServer::end(int signal)
    {
        // Makes a second call harmless. It also matters for kill, which takes zero or a negative
        // number as a group of processes, not a single one.
        if (pid <= 0)
            return;
        kill(pid, signal);
        // Collects the ended child so that it does not stay behind as a zombie.
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    std::string display() { return xserver().name(); }

    std::string programPath() { return TESSARY_UI_BINARY; }

    std::string screenshotDir()
    {
        std::string dir = std::string(TESSARY_BINARY_DIR) + "/tests/ui/screenshots";
        std::filesystem::create_directories(dir);
        return dir;
    }

    Rgba Screenshot::pixel(int x, int y) const
    {
        // Points outside the picture read as transparent black, so callers may probe across its
        // edges.
        if (x < 0 || y < 0 || x >= width || y >= height)
            return Rgba{0, 0, 0, 0};
        const uint8_t *p = &rgba[((size_t)y * width + x) * 4];
        return Rgba{p[0], p[1], p[2], p[3]};
    }

    // Counts in the rectangle from (x0, y0) up to but not including (x1, y1), cut to the picture.
    // From (-5, 0) to (10, 2) in a large picture it tests 20 pixels: x 0 to 9 in rows 0 and 1.
    int Screenshot::count(int x0, int y0, int x1, int y1, const std::function<bool(Rgba)> &test) const
    {
        int n = 0;
        for (int y = std::max(0, y0); y < std::min(height, y1); y++)
            for (int x = std::max(0, x0); x < std::min(width, x1); x++)
                if (test(pixel(x, y)))
                    n++;
        return n;
    }

    std::string drawnTextOf(BareContext &ctx, ImVec2 size, const std::function<void()> &draw)
    {
        ctx.frame([&]() {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(size);
            ImGui::Begin("drawn");
            draw();
            ImGui::End();
        });
        std::string all;
        for (auto &line : drawnTextLines(ImGui::GetDrawData()))
            all += line + "\n";
        return all;
    }

    std::vector<std::string> drawnTextLines(ImDrawData *data)
    {
        std::vector<std::string> out;
        for (auto &line : readText(data))
            out.push_back(line.text);
        return out;
    }

    UiHost::UiHost(const std::vector<std::string> &args)
    {
        HostState &s = state();
        // DISPLAY and HOME, with the settings and database under it, must be in place before
        // startUp, which opens the window and loads them.
        setenv("DISPLAY", display().c_str(), 1);
        s.home = std::make_unique<test_support::TempDir>();
        setenv("HOME", s.home->path.c_str(), 1);
        // No downloads of orbital elements while tests run.
        std::filesystem::create_directories(s.home->path + "/.config/tessary");
        std::ofstream(s.home->path + "/.config/tessary/settings.json") << R"({"corvane_general":{"kepler_update_interval":{"value":"Never"}}})";
        // Nor of Earth-orientation data: the database says they were fetched just now.
        test_support::sqliteShell(s.home->path + "/.config/tessary/main.db",
                                  "CREATE TABLE IF NOT EXISTS meta(id TEXT PRIMARY KEY NOT NULL,val TEXT NOT NULL);"
                                  "INSERT INTO meta VALUES('iers_last_updated', strftime('%s','now'));");

        std::vector<std::string> words = {"tessary-ui"};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char *> argv;
        for (auto &w : words)
            argv.push_back(w.data());
        // argv ends with a null pointer that the count passed on leaves out. The pointers lead
        // into words, which must not change once they are taken.
        argv.push_back(nullptr);
        corvane::ui::startUp((int)words.size(), argv.data());
        setConsoleLevel(slog::LOG_WARN);

        // Sets the whole input state anew from HostState: buttons and keys are first released,
        // then those held are pressed. Typed text and keys are used up by one frame, while the
        // mouse and ctrl stay until changed.
        corvane::ui::frame_input_hook = []() {
            HostState &st = state();
            ImGuiIO &io = ImGui::GetIO();
            io.MousePos = st.mouse;
            for (bool &down : io.MouseDown)
                down = false;
            io.MouseDown[0] = st.mouse_down;
            io.MouseDown[1] = st.right_down;
            if (!st.typed.empty())
                io.AddInputCharactersUTF8(st.typed.c_str());
            st.typed.clear();
            for (int k = 0; k < ImGuiKey_COUNT; k++)
                if (io.KeyMap[k] >= 0)
                    io.KeysDown[io.KeyMap[k]] = false;
            for (int k : st.keys)
                io.KeysDown[io.KeyMap[k]] = true;
            st.keys.clear();
            io.KeyCtrl = st.ctrl;
        };
        corvane::ui::frame_rendered_hook = [](int width, int height) {
            HostState &st = state();
            // Text is read in each frame, pixels only on request, because copying them back from
            // OpenGL is slow.
            st.last_text = readText(ImGui::GetDrawData());
            if (!st.capture)
                return;
            st.shot.width = width;
            st.shot.height = height;
            st.shot.rgba.assign((size_t)width * height * 4, 0);
            std::vector<uint8_t> rows((size_t)width * height * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
            // OpenGL's rows start at the bottom.
            for (int y = 0; y < height; y++)
                std::memcpy(&st.shot.rgba[(size_t)y * width * 4], &rows[(size_t)(height - 1 - y) * width * 4], (size_t)width * 4);
            // If the drawing function of a screenshot renders several frames, the first one is
            // kept.
            st.capture = false;
        };
        // Set after startUp has returned, so a start that throws is not followed by a shutdown.
        s.started = true;
        frames(2);
    }

    // The arguments count on the first call only; later calls return the same host and ignore
    // theirs.
    UiHost &UiHost::get(const std::vector<std::string> &args)
    {
        static UiHost *host = new UiHost(args);
        return *host;
    }

    void UiHost::shutDownIfStarted()
    {
        if (!state().started)
            return;
        // Cleared first, so a second call does nothing. The hooks go before the program does, so
        // that no late frame calls them. get() does not start the program again afterwards.
        state().started = false;
        corvane::ui::frame_input_hook = nullptr;
        corvane::ui::frame_rendered_hook = nullptr;
        corvane::ui::shutDown();
    }

    void UiHost::frames(int n)
    {
        for (int i = 0; i < n; i++)
            corvane::renderMainUI();
    }

    // Checks before rendering, so a condition that already holds costs no frame. It gives up only
    // when both the frame count and the 20 seconds are used up: 100 frames that take one second
    // still leave 19 seconds of waiting.
    bool UiHost::waitFor(const std::function<bool()> &done, int max_frames)
    {
        // What is waited for is mostly another thread's or process's doing, which a loaded
        // machine slows apart from the frames: the count alone is no bound.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (int i = 0; !done(); i++)
        {
            if (i >= max_frames && std::chrono::steady_clock::now() > deadline)
                return false;
            frames(1);
            // Leaves other threads and processes some time between frames.
            usleep(2000);
        }
        return true;
    }

    // Gives false when no panel was added, after waiting out the whole bound.
    bool UiHost::open(const std::string &path)
    {
        const size_t before = corvane::explorer_app->countHandlers();
        corvane::explorer_app->tryOpenFileInExplorer(path);
        // The explorer's queue puts the new panel in the tree and selects it a moment later:
        // waiting for the panel alone could hand the test the panel selected before. A mark
        // queued behind the open says when the open has ended, selection included.
        auto ended = std::make_shared<std::atomic<bool>>(false);
        corvane::explorer_app->task_queue.push([ended]() { *ended = true; });
        return waitFor([&]() { return *ended && corvane::explorer_app->countHandlers() > before; }, 2000);
    }

    std::vector<std::string> UiHost::textLines()
    {
        std::vector<std::string> out;
        for (auto &line : state().last_text)
            out.push_back(line.text);
        return out;
    }

    std::optional<TextHit> UiHost::findText(const std::string &label)
    {
        std::vector<TextHit> hits = findAllText(label);
        if (hits.empty())
            return std::nullopt;
        return hits.front();
    }

    // Finds the label as whole words within one line: "Save" is found twice in "Save Save As" but
    // not in "Saved". The label may itself contain spaces.
    std::vector<TextHit> UiHost::findAllText(const std::string &label)
    {
        std::vector<TextHit> hits;
        for (auto &line : state().last_text)
        {
            for (size_t pos = line.text.find(label); pos != std::string::npos; pos = line.text.find(label, pos + 1))
            {
                const size_t end = pos + label.size();
                const bool word_start = pos == 0 || line.text[pos - 1] == ' ';
                const bool word_end = end == line.text.size() || line.text[end] == ' ';
                if (!word_start || !word_end)
                    continue;
                // Starts as an inside-out box, so the first glyph sets all four sides and the
                // later ones widen it.
                TextHit hit{ImVec2(FLT_MAX, FLT_MAX), ImVec2(-FLT_MAX, -FLT_MAX)};
                for (size_t b = pos; b < end; b++)
                {
                    int g = line.glyph_of_byte[b];
                    if (g < 0)
                        continue;
                    hit.min.x = std::min(hit.min.x, line.glyphs[g].min.x);
                    hit.min.y = std::min(hit.min.y, line.glyphs[g].min.y);
                    hit.max.x = std::max(hit.max.x, line.glyphs[g].max.x);
                    hit.max.y = std::max(hit.max.y, line.glyphs[g].max.y);
                }
                hits.push_back(hit);
            }
        }
        return hits;
    }

    // The frame rendered here lets the program see the new position, so hover effects are up to
    // date on return.
    void UiHost::moveMouse(float x, float y)
    {
        state().mouse = ImVec2(x, y);
        frames(1);
    }

    // Renders nothing itself: the change takes effect with the next frame the caller runs.
    void UiHost::holdMouse(bool down) { state().mouse_down = down; }

    // Press and release need a frame each, because Dear ImGui sees the button once per frame and
    // would miss a click that began and ended between two.
    void UiHost::clickAt(float x, float y)
    {
        moveMouse(x, y);
        state().mouse_down = true;
        frames(1);
        state().mouse_down = false;
        frames(1);
    }

    void UiHost::rightClickAt(float x, float y)
    {
        moveMouse(x, y);
        state().right_down = true;
        frames(1);
        state().right_down = false;
        frames(1);
    }

    // The text goes to whichever widget has the keyboard focus, so a field has to be clicked or
    // focused first.
    void UiHost::type(const std::string &text)
    {
        state().typed = text;
        frames(1);
    }

    void UiHost::key(int imgui_key, bool ctrl)
    {
        state().ctrl = ctrl;
        state().keys = {imgui_key};
        frames(1);
        state().ctrl = false;
        // This frame sees the key released, so pressing the same key again counts as a new press.
        frames(1);
    }

    // Clicks the first match in drawing order, at its centre. Without a match it returns false and
    // leaves the mouse alone.
    bool UiHost::click(const std::string &label)
    {
        auto hit = findText(label);
        if (!hit)
            return false;
        clickAt(hit->centre().x, hit->centre().y);
        return true;
    }

    Screenshot UiHost::screenshot(const std::string &name) { return screenshotOf(name, [this]() { frames(1); }); }

    // draw_frame must render at least one frame of the program, since the pixels are taken by the
    // rendered hook; without one, the result would be the previous picture under a new name.
    Screenshot UiHost::screenshotOf(const std::string &name, const std::function<void()> &draw_frame)
    {
        state().capture = true;
        draw_frame();
        state().capture = false;
        Screenshot shot = state().shot;
        shot.path = screenshotDir() + "/" + name + ".png";
        writePng(shot);
        return shot;
    }

    // GLFW gives this size in screen coordinates, which on a scaled display can differ from the
    // pixel size of a screenshot.
    ImVec2 UiHost::windowSize()
    {
        int w = 0, h = 0;
        glfwGetWindowSize(corvane::ui::window, &w, &h);
        return ImVec2((float)w, (float)h);
    }
} // namespace test_ui
