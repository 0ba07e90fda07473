#include "backend.h"
#include "file_dialogs.h"
#include "frame_pacer.h"
#include "widgets/backend_hooks.h"
#include "core/logger.h"
#include "utils/handed_signals.h"
#include "widgets/style.h"

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl2.h>
#include <imgui_impl_opengl3.h>

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char **environ;

namespace corvane
{
    namespace ui
    {
        GLFWwindow *window = nullptr;
        bool fallback_gl = false;
        std::mutex glfw_frame_mtx;
        std::function<void()> frame_input_hook;
        std::function<void(int, int)> frame_rendered_hook;

        float funcDeviceScale()
        {
            float x_scale = 1.0f, y_scale = 1.0f;
            glfwGetWindowContentScale(window, &x_scale, &y_scale);
            return x_scale / style::macos_framebuffer_scale();
        }

        namespace
        {
            // The renderer makes its objects, the font texture among them, at its first frame.
            bool renderer_objects_made = false;
        } // namespace

        void funcRebuildFonts()
        {
            // The renderer keeps the font atlas in a texture of its own, made from the atlas
            // as it was: it is made again from the new atlas, or the text turns to garbage
            // after a change of scale or language.
            if (!renderer_objects_made)
                return;
            if (fallback_gl)
            {
                ImGui_ImplOpenGL2_DestroyFontsTexture();
                ImGui_ImplOpenGL2_CreateFontsTexture();
            }
            else
            {
                ImGui_ImplOpenGL3_DestroyFontsTexture();
                ImGui_ImplOpenGL3_CreateFontsTexture();
            }
        }

        void funcSetMousePos(int x, int y)
        {
            glfwSetCursorPos(window, (double)(x + backend::mouse_set_offset_x), (double)(y + backend::mouse_set_offset_y));
            // This platform layer has no cursor callback to call: Dear ImGui is told directly.
            ImGui::GetIO().MousePos = ImVec2((float)x, (float)y);
        }

        std::pair<int, int> funcBeginFrame()
        {
            std::lock_guard<std::mutex> lock(glfw_frame_mtx);
            // Input is taken at the start of the frame that uses it: what arrives while the
            // render loop rests wakes it and is drawn at once.
            glfwPollEvents();
            if (fallback_gl)
                ImGui_ImplOpenGL2_NewFrame();
            else
                ImGui_ImplOpenGL3_NewFrame();
            renderer_objects_made = true;
            ImGui_ImplGlfw_NewFrame();
            if (frame_input_hook)
                frame_input_hook();
            ImGui::NewFrame();
            int width = 0, height = 0;
            glfwGetWindowSize(window, &width, &height);
            return {width, height};
        }

        void funcEndFrame()
        {
            std::lock_guard<std::mutex> lock(glfw_frame_mtx);
            ImGui::Render();
            static uint64_t previous_digest = 0;
            const uint64_t digest = drawDataDigest(ImGui::GetDrawData());
            last_frame_changed = texture_uploaded.exchange(false) || digest != previous_digest;
            previous_digest = digest;
            int width = 0, height = 0;
            glfwGetFramebufferSize(window, &width, &height);
            glViewport(0, 0, width, height);
            const ImVec4 bg = style::theme.frame_bg.Value;
            glClearColor(bg.x, bg.y, bg.z, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            if (fallback_gl)
                ImGui_ImplOpenGL2_RenderDrawData(ImGui::GetDrawData());
            else
                ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            if (frame_rendered_hook)
                frame_rendered_hook(width, height);
            glfwSwapBuffers(window);
        }

        void funcSetIcon(unsigned char *rgba, int width, int height)
        {
            if (rgba == nullptr || width <= 0 || height <= 0)
            {
                glfwSetWindowIcon(window, 0, nullptr); // the system's default icon
                return;
            }
            GLFWimage image;
            image.width = width;
            image.height = height;
            image.pixels = rgba;
            glfwSetWindowIcon(window, 1, &image);
        }

        void funcOpenUrl(std::string url)
        {
            // The browser may take its time: waited for on a thread of its own.
            std::thread([url]() {
                std::string program = "xdg-open", argument = url;
                char *argv[] = {program.data(), argument.data(), nullptr};
                pid_t pid = 0;
                int status = 0;
                if (posix_spawnp(&pid, "xdg-open", nullptr, corvane::ProgramSpawnAttributes().get(), argv, environ) != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
                    WEXITSTATUS(status) != 0)
                    logger->error("Error opening URL!");
            }).detach();
        }

        void bindBackendFunctions()
        {
            backend::device_scale = funcDeviceScale();
            backend::rebuildFonts = funcRebuildFonts;
            backend::setMousePos = funcSetMousePos;
            backend::beginFrame = funcBeginFrame;
            backend::endFrame = funcEndFrame;
            backend::setIcon = funcSetIcon;
            backend::selectFolderDialog = selectFolderDialog;
            backend::selectFileDialog = selectFileDialog;
            backend::saveFileDialog = saveFileDialog;
            backend::openUrl = funcOpenUrl;
        }
    } // namespace ui
} // namespace corvane
