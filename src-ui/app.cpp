#include "app.h"
#include "backend.h"
#include "display_loss.h"
#include "frame_pacer.h"
#include "open.h"
#include "recstart.h"
#include "texture_hooks.h"
#include "loader.h"
#include "main_ui.h"
#include "cli/command_handler.h"
#include "core/corvane.h"
#include "core/event_bus.h"
#include "core/input_waits.h"
#include "core/logger.h"
#include "core/process_end.h"
#include "core/ui_events.h"
#include "core/version.h"
#include "db/kepler/kepler_db.h"
#include "libs/ctpl/ctpl.h"
#include "widgets/backend_hooks.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"
#include "widgets/texture.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <thread>

namespace corvane
{
    namespace ui
    {
        volatile std::sig_atomic_t signal_caught = 0;

        namespace
        {
            // How long the shut-down may take before the process is ended whatever it does.
            constexpr std::chrono::seconds EXIT_BOUND{5};
            // When an element store still running is stopped, rolled back and said: before the
            // end, so that the windows that save into the database it holds can close.
            constexpr double STORES_STOPPED_AFTER_SECONDS = 3;
            std::unique_ptr<ExitWatchdog> exit_watchdog;

            // How far the program got, for a stop that the display's loss starts on another
            // thread while the main thread stays where the loss found it.
            enum class Stage
            {
                STARTING,      // the loading screen draws inside log calls, under the logger's lock
                RUNNING,       // the main user interface is up, a command may run
                SHUTTING_DOWN, // the shutdown has begun on the main thread, its watchdog runs
            };
            std::atomic<Stage> stage{Stage::STARTING};

            // What the exit watchdog says as it ends the process: an input that stopped answering
            // is named, as what holds the shut-down.
            std::string hangingOnExit()
            {
                const std::string said = "Something seems to be hanging on exit. Terminating! Please report.";
                const std::string inputs = inputsNotAnswering(std::chrono::seconds(1));
                return inputs.empty() ? said : said + " It waits on an input that does not answer: " + inputs + ".";
            }
        } // namespace

        namespace
        {
            void startExitWatchdog()
            {
                setRunTimeLimit(STORES_STOPPED_AFTER_SECONDS, "the window is closing");
                // A store may hold the database that the windows save into as they close, before
                // the exit's own wait for it begins: it is looked at all along.
                exit_watchdog = std::make_unique<ExitWatchdog>(EXIT_BOUND, hangingOnExit, 1, stopStoresPastTimeLimit);
            }

            void closeMainUI()
            {
                exitMainUI();
                eventBus->fire_event<UIRenderFrameEvent>({});
            }

            // The steps after the window is gone: the user interface's workers, then the core.
            void endWork()
            {
                logger->info("UI Exit");
                ui_thread_pool->stop(false);
                logger->info("Exiting!");
                exitCorvane();
            }

            void flushStreams()
            {
                std::cout.flush();
                std::cerr.flush();
                std::fflush(nullptr);
            }

            // The display's loss, on a thread of its own: the shutdown without the steps that
            // need the display, from where the main thread had got, then status 1.
            void stopWithoutDisplay()
            {
                const std::string reason = "The display " + displayName() + " was lost (its X server ended or the connection to it broke)";
                const Stage reached = stage;
                if (reached == Stage::STARTING)
                {
                    // The main thread may be drawing a loading-screen line, under the lock that
                    // every log call takes: said directly. Nothing a command started runs yet.
                    std::fprintf(stderr, "%s during start-up: ending\n", reason.c_str());
                    flushStreams();
                    std::quick_exit(1);
                }
                logger->error("%s: stopping the work under way, then ending", reason.c_str());
                if (reached == Stage::RUNNING)
                {
                    startExitWatchdog();
                    closeMainUI();
                }
                endWork();
                if (reached == Stage::RUNNING)
                    exit_watchdog->release();
                flushStreams();
                std::quick_exit(1);
            }
        } // namespace

        void glfw_error_callback(int error, const char *description)
        {
            // The description is text, never a format.
            logger->error("%s", ("Glfw Error " + std::to_string(error) + ": " + (description != nullptr ? description : "")).c_str());
        }

        void glfw_drop_callback(GLFWwindow *, int count, const char **paths)
        {
            imgui_utils::FileDropEvent event;
            for (int i = 0; i < count; i++)
                event.files.push_back(paths[i]);
            eventBus->fire_event<imgui_utils::FileDropEvent>(event);
        }

        void window_content_scale_callback(GLFWwindow *, float horizontal_scale, float)
        {
            update_ui = true;
            backend::device_scale = horizontal_scale / style::macos_framebuffer_scale();
        }

        void sig_handler_ui(int signal)
        {
            if (signal == SIGINT || signal == SIGTERM)
                signal_caught = 1;
        }

        // Ends the program once the core runs: its scheduler may be downloading on another
        // thread, so the core is stopped first and static destructors are not run.
        [[noreturn]] void endAfterStartUp(int status)
        {
            exitCorvane();
            flushStreams();
            std::quick_exit(status);
        }

        // The program's own subcommands, offered beside the shared ones.
        void registerOwnCommands()
        {
            eventBus->register_handler<cli::RegisterSubcommandEvent>([](const cli::RegisterSubcommandEvent &event) {
                if (!event.is_gui)
                    return;
                event.cmd_handlers.push_back(std::make_shared<RecStartCmdHandler>());
                event.cmd_handlers.push_back(std::make_shared<OpenCmdHandler>());
            });
        }

        void startUp(int argc, char *argv[])
        {
            initLogger();
            tle_do_update_on_init = false;

            // Help needs no window, so no display either: it is printed before any is opened.
            if (cli::checkHelp(argc, argv))
            {
                cli::startCore(argc, argv, true, true);
                registerOwnCommands();
                cli::CommandHandler commands(true);
                endAfterStartUp(commands.parse(argc, argv));
            }

            glfwSetErrorCallback(glfw_error_callback);
            if (!glfwInit())
            {
                logger->critical("Could not init GLFW");
                std::exit(1);
            }
            watchDisplayLoss(stopWithoutDisplay);

            // Making the window's context, the OpenGL driver reads replies past Xlib.
            {
                const DisplayLossFaults faults;
                glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
                glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
                glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
                window = glfwCreateWindow(1000, 600, getCorvaneVersionName().c_str(), nullptr, nullptr);
                if (window == nullptr)
                {
                    logger->warn("Could not init GLFW Window; falling back to OpenGL 2.1...");
                    glfwDefaultWindowHints();
                    fallback_gl = true;
                    window = glfwCreateWindow(1000, 600, ("Tessary v" + CORVANE_VERSION).c_str(), nullptr, nullptr);
                    if (window == nullptr)
                    {
                        logger->critical("Could not init GLFW Window! Exiting");
                        std::exit(1);
                    }
                }

                glfwSetDropCallback(window, glfw_drop_callback);
                glfwMakeContextCurrent(window);
                glfwSwapInterval(0);
            }

            bindBackendFunctions();
            bindBaseTextureFunctions();
            if (!fallback_gl)
                bindAdvancedTextureFunctions();

            IMGUI_CHECKVERSION();
            ImGui::CreateContext();
            ImGui::GetIO().IniFilename = nullptr;

            logger->debug("Starting with OpenGL %s", (const char *)glGetString(GL_VERSION));
            logger->debug("Max texture size: %zu", (size_t)maxTextureSize);

            ImGui_ImplGlfw_InitForOpenGL(window, true);
            if (fallback_gl)
                ImGui_ImplOpenGL2_Init();
            else
                ImGui_ImplOpenGL3_Init("#version 130");

            glfwSetWindowContentScaleCallback(window, window_content_scale_callback);
            style::setFonts(backend::device_scale);

            auto loading_screen = std::make_shared<LoadingScreenSink>();
            logger->add_sink(loading_screen);

            cli::startCore(argc, argv, true, false);
            registerOwnCommands();

            cli::CommandHandler commands(true);
            if (argc > 1)
            {
                int status = commands.parse(argc, argv);
                if (status != 0 && commands.has_command())
                    endAfterStartUp(status);
            }

            initMainUI();
            logger->del_sink(loading_screen);
            loading_screen.reset();
            stage = Stage::RUNNING;

            glfwSwapInterval(1);

            if (commands.has_command())
            {
                // The command runs on this thread, and draws nothing until it returns.
                const DisplayAside aside;
                if (commands.run() != 0)
                    endAfterStartUp(1);
            }

            std::signal(SIGINT, sig_handler_ui);
            std::signal(SIGTERM, sig_handler_ui);
            logger->debug("User interface running");
        }

        void renderLoop()
        {
            FramePacer pacer(displayRefreshRate());
            double frame_start = glfwGetTime();
            do
            {
                renderMainUI();
                const FramePacer::Rest rest = pacer.afterFrame(frame_start, glfwGetTime(), last_frame_changed);
                if (rest.until_event)
                {
                    // Said once: a line in the status bar is itself a change on screen.
                    static bool rest_told = false;
                    if (!rest_told)
                        logger->debug("The user interface is at rest");
                    rest_told = true;
                    const double before = glfwGetTime();
                    glfwWaitEventsTimeout(rest.seconds);
                    const double after = glfwGetTime();
                    if (after - before < rest.seconds * 0.9)
                        pacer.inputAt(after);
                }
                else if (rest.seconds > 0)
                    std::this_thread::sleep_for(std::chrono::duration<double>(rest.seconds));
                frame_start = glfwGetTime();
            } while (!glfwWindowShouldClose(window) && !signal_caught);
        }

        void shutDown()
        {
            stage = Stage::SHUTTING_DOWN;
            startExitWatchdog();
            logger->debug("Shutting down; whatever still holds the process %d s from now is ended", (int)EXIT_BOUND.count());
            closeMainUI();

            if (fallback_gl)
                ImGui_ImplOpenGL2_Shutdown();
            else
                ImGui_ImplOpenGL3_Shutdown();
            ImGui_ImplGlfw_Shutdown();
            ImGui::DestroyContext();
            glfwDestroyWindow(window);
            window = nullptr;
            glfwTerminate();

            endWork();
            exit_watchdog->release();
        }

        void endProcess()
        {
            flushStreams();
            std::quick_exit(0);
        }
    } // namespace ui
} // namespace corvane
