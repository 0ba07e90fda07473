/*
 * Draws a path entry whose dialog runs on a worker thread, and saves an image under a name picked
 * in a dialog. The draw method works frame by frame: a click on the Open button creates a
 * FileSelTh or DirSelTh, later frames poll its done flag, and the frame that finds it set takes
 * the result, destroys the object and reports the change. dialog_running carries that state
 * between frames. The path is tested against the file system in each draw, after a dialog's answer
 * has been taken. save_image_dialog instead calls its dialog directly and uses the returned path
 * at once.
 */
#include "widgets/file_select.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "image/io/image_io.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>

namespace fileutils
{
    namespace
    {
        // A dialog's answer, or "" when there is no dialog to ask or it failed: the user then
        // types the path instead.
        template <typename F>
        std::string askDialog(F ask)
        {
            // The two thread classes run this on their worker thread, where an exception that
            // escaped would end the program. Calling an empty std::function throws
            // bad_function_call, which derives from std::exception and so has to be caught first.
            try
            {
                return ask();
            }
            catch (std::bad_function_call &)
            {
                logger->warn("No file dialog is available here: type the path instead");
            }
            catch (std::exception &e)
            {
                logger->error("File dialog failed: %s", e.what());
            }
            return "";
        }
    } // namespace

    FileSelTh::FileSelTh(backend::DialogFilters filters, std::string default_path)
    {
        // Started in the body, when result and done, declared after dialog_thread, are already
        // initialised. The arguments are captured by copy because the thread outlives this
        // constructor; the captured this is why the class cannot be copied.
        dialog_thread = std::thread([this, filters, default_path]() {
            result = askDialog([&]() { return backend::selectFileDialog(filters, default_path); });
            // Set after result is written: the atomic orders the two, so an owner that sees true
            // can read result without a lock.
            done.exchange(true);
        });
    }

    FileSelTh::~FileSelTh()
    {
        // The lambda writes to members of this object, so it must have ended before they are
        // destroyed; destroying a std::thread that is still joinable would also end the program.
        if (dialog_thread.joinable())
            dialog_thread.join();
    }

    DirSelTh::DirSelTh(std::string default_path)
    {
        dialog_thread = std::thread([this, default_path]() {
            result = askDialog([&]() { return backend::selectFolderDialog(default_path); });
            done.exchange(true);
        });
    }

    DirSelTh::~DirSelTh()
    {
        if (dialog_thread.joinable())
            dialog_thread.join();
    }
} // namespace fileutils

namespace
{
    // The icon font's open folder, a space, "Open".
    const char *const OPEN_BUTTON = "\xef\x81\xbc Open##filepathselectionbutton";
} // namespace

// In input_id and button_label the label comes after "##", so Dear ImGui hashes it into the
// identifier but does not show it.
FileSelectWidget::FileSelectWidget(std::string label, std::string title, bool directory, bool load_button)
    : label(label), title(title), input_id("##filepathselection" + label), button_label(std::string(corvane::tr(OPEN_BUTTON)) + label),
      directory(directory), load_button(load_button)
{
}

FileSelectWidget::~FileSelectWidget()
{
    // Waits for a dialog still open; its answer is dropped.
    file_dialog.reset();
    dir_dialog.reset();
}

void FileSelectWidget::setDefaultDir(std::string dir)
{
    default_dir = dir;
    // save_image_dialog and the dialogs get a folder ending in "/": "/data" becomes "/data/", and
    // "/data/" stays as it is.
    if (default_dir.empty() || default_dir.back() != '/')
        default_dir += "/";
}

bool FileSelectWidget::draw(std::string hint)
{
    bool changed = false;
    // Kept from the start of the frame: the button below may set dialog_running, and beginDisabled
    // and endDisabled must still pair up.
    const bool was_running = dialog_running;
    if (was_running)
        style::beginDisabled();

    // Both flags date from the previous draw, so a changed path takes its new colour one frame
    // later.
    const bool red = !valid && !is_url;
    if (red)
        ImGui::PushStyleColor(ImGuiCol_Text, style::theme.red.Value);

    if (load_button)
    {
        const ImGuiStyle &st = ImGui::GetStyle();
        const float button_width = ImGui::CalcTextSize(button_label.c_str(), nullptr, true).x;
        const float load_width = ImGui::CalcTextSize("Load").x;
        // What is left of the row after two buttons: two gaps between the three items, and padding
        // on both sides of each button. The entry keeps at least 20 scaled units in a narrow
        // window.
        const float width = ImGui::GetContentRegionAvail().x - (button_width + load_width + 2 * st.ItemSpacing.x + 4 * st.FramePadding.x);
        ImGui::SetNextItemWidth(std::max(20 * ui_scale, width));
    }
    ImGui::InputTextWithHint(input_id.c_str(), hint.c_str(), &path);
    changed = ImGuiUtils_EditCommitted();

    if (red)
        ImGui::PopStyleColor();

    ImGui::SameLine();
    if (ImGui::Button(button_label.c_str()) && !dialog_running)
    {
        if (directory)
            dir_dialog = std::make_unique<fileutils::DirSelTh>(default_dir);
        else
            file_dialog = std::make_unique<fileutils::FileSelTh>(backend::DialogFilters{{"All Files", "*"}}, default_dir);
        dialog_running = true;
    }

    if (was_running)
        style::endDisabled();

    if (dialog_running)
    {
        std::string result;
        bool finished = false;
        // Reading result before done is true would race with the worker. Once it is true the reset
        // joins a thread that has nothing more to do, so the frame is not held up.
        if (directory && dir_dialog && dir_dialog->done)
        {
            result = dir_dialog->result;
            dir_dialog.reset();
            finished = true;
        }
        else if (!directory && file_dialog && file_dialog->done)
        {
            result = file_dialog->result;
            file_dialog.reset();
            finished = true;
        }
        if (finished)
        {
            // An empty answer means cancelled or failed: the typed path stays and no change is
            // reported.
            if (!result.empty())
            {
                path = result;
                changed = true;
            }
            dialog_running = false;
        }
    }

    // The error_code overload does not throw, so an unreadable path is merely invalid.
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    valid = !ec && std::filesystem::exists(status) && (directory == std::filesystem::is_directory(status));

    if (load_button)
    {
        ImGui::SameLine();
        // Searching backwards from position 0 can match there alone, which makes this a prefix
        // test. Without a Load button is_url stays false.
        is_url = path.rfind("http", 0) == 0;
        const bool disabled = was_running || !(valid || is_url);
        if (disabled)
            style::beginDisabled();
        if (ImGui::Button(("Load##" + label).c_str()) && !disabled)
            changed = true;
        if (disabled)
            style::endDisabled();
    }

    // A change to an unacceptable path is not reported, though getPath already returns it.
    return changed && (valid || is_url);
}

namespace corvane
{
    std::string save_image_dialog(std::string default_name, std::string default_dir, std::string, image::Image *image, std::string *format)
    {
        // Asked before the dialog: a user who chose a name would only learn afterwards that
        // nothing could be written there.
        if (image->size() == 0)
            throw TESSARY_ERROR("the image has no samples: there is nothing to save");
        backend::DialogFilters filters = {
            {"PNG Files", "*.png"},
            {"JPEG 2000 Files", "*.j2k"},
            {"JPEG Files", "*.jpg *.jpeg"},
            {"PBM Files", "*.pbm *.pgm *.ppm"},
            {"TIFF Files", "*.tif *.tiff *.gtif"},
            {"QOI Files", "*.qoi"},
        };
        // The caller's format first; the others keep their order.
        for (size_t i = 0; i < filters.size(); i++)
        {
            // Each entry's patterns are split at the spaces and compared without their "*.":
            // "*.jpg *.jpeg" matches a format of "jpg" or "jpeg".
            bool match = false;
            size_t start = 0;
            const std::string &patterns = filters[i].second;
            while (start < patterns.size())
            {
                size_t end = patterns.find(' ', start);
                if (end == std::string::npos)
                    end = patterns.size();
                const std::string pattern = patterns.substr(start, end - start);
                if (pattern.size() > 2 && pattern.substr(2) == *format)
                    match = true;
                start = end + 1;
            }
            if (match)
            {
                // Rotating the range up to and including i moves that entry to the front and
                // shifts the earlier ones by one: for "tif", i is 4, and the order becomes TIFF,
                // PNG, JPEG 2000, JPEG, PBM, QOI.
                std::rotate(filters.begin(), filters.begin() + i, filters.begin() + i + 1);
                break;
            }
        }

        std::string path;
        if (!backend::saveFileDialog)
            logger->error("No save dialog is available here: the image was not saved");
        else
            path = backend::saveFileDialog(filters, default_dir + "/", default_name + "." + *format);

        if (!path.empty())
        {
            // A failed save throws before *format is touched, so the caller's format changes only
            // with an image written.
            image::SaveResult saved = image::save_img(*image, path, true);
            if (!saved)
                throw TESSARY_ERROR("Could not save image " + path + ": " + saved.error + " (see the log above)");
            const std::string name = std::filesystem::path(path).filename().string();
            // Taken from the name the user chose: "a.tiff" gives "tiff", while "a" and "a." leave
            // *format as it was.
            const size_t dot = name.rfind('.');
            if (dot != std::string::npos && name.size() - dot > 1)
                *format = name.substr(dot + 1);
            // What was written: the name chosen, with the default extension when it had none,
            // or the next free one when another program saved there meanwhile.
            path = saved.name;
        }
        return path;
    }
} // namespace corvane
