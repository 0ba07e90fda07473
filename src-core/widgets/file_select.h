#pragma once

// Choosing files and folders: a one-line path entry with an "Open" button whose native dialog
// runs on a worker thread, so the user interface keeps drawing while it is open; and the
// dialog that saves an image under a path and format the user picks.
//
// The native dialogs are the backend hooks of the graphical program. Where none is installed
// (or one fails) the button only logs why, and the path is typed into the entry instead.

#include "widgets/backend_hooks.h"

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace corvane
{
    namespace image
    {
        class Image;
    }
} // namespace corvane

namespace fileutils
{
    // Runs the open-file dialog on a thread of its own. The owner polls `done` and reads
    // `result` (empty when cancelled) only once it is true. Destruction waits for the dialog.
    class FileSelTh
    {
    public:
        FileSelTh(backend::DialogFilters filters, std::string default_path);
        ~FileSelTh();
        FileSelTh(const FileSelTh &) = delete;
        FileSelTh &operator=(const FileSelTh &) = delete;

        std::thread dialog_thread;
        std::atomic<bool> done{false};
        std::string result;
    };

    // The same for the folder dialog.
    class DirSelTh
    {
    public:
        explicit DirSelTh(std::string default_path);
        ~DirSelTh();
        DirSelTh(const DirSelTh &) = delete;
        DirSelTh &operator=(const DirSelTh &) = delete;

        std::thread dialog_thread;
        std::atomic<bool> done{false};
        std::string result;
    };
} // namespace fileutils

class FileSelectWidget
{
private:
    std::string label; // makes the Dear ImGui identifiers unique; not shown
    std::string title; // kept; the dialog hooks take no title
    std::string input_id;
    std::string button_label;
    std::string default_dir = ".";
    std::string path;
    bool directory;
    bool dialog_running = false;
    bool load_button; // a "Load" button, and paths starting with "http" accepted
    std::unique_ptr<fileutils::FileSelTh> file_dialog;
    std::unique_ptr<fileutils::DirSelTh> dir_dialog;
    bool valid = false;
    bool is_url = false;

public:
    FileSelectWidget(std::string label, std::string title, bool directory = false, bool load_button = false);
    ~FileSelectWidget();

    // Draws the entry; true on the frame the path was changed (by an edit that ended, by the
    // dialog, or by "Load") and is acceptable. A path that does not exist, or is of the wrong
    // kind (a folder in file mode, a file in folder mode), is shown in the theme's red.
    bool draw(std::string hint = "");

    std::string getPath() { return path; }
    // Checked at the next draw.
    void setPath(std::string new_path) { path = new_path; }
    // The folder the dialog opens in; a "/" is added when missing.
    void setDefaultDir(std::string dir);
    // As found by the last draw (false before the first).
    bool isValid() { return valid; }
};

namespace corvane
{
    // Asks for a path with the native save dialog, offering the image formats with `*format`
    // (an extension without the dot, as "image_format" of the configuration holds it) first,
    // saves the image there and sets `*format` to the extension chosen. Returns the name the
    // image took, empty when the user cancelled; errors of saving, with their reason, reach
    // the caller; an image without samples is refused before the dialog. `title` is not
    // shown.
    std::string save_image_dialog(std::string default_name, std::string default_dir, std::string title, image::Image *image, std::string *format);
} // namespace corvane
