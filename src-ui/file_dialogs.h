#pragma once

// Native file dialogs: the desktop portal's file chooser over the session bus where there
// is one, else zenity, started with an argument vector (never through a shell). Each call
// blocks the calling thread, which may be a worker, until the user answers.

#include "widgets/backend_hooks.h"

#include <string>
#include <vector>

namespace corvane
{
    namespace ui
    {
        // "" for "", else the absolute form of an existing directory; "" for anything else.
        std::string sanitizeDialogPath(const std::string &path);

        // The chosen path, or "" when the user cancelled or the dialog failed (logged).
        std::string selectFolderDialog(std::string default_path);
        std::string selectFileDialog(backend::DialogFilters filters, std::string default_path);
        std::string saveFileDialog(backend::DialogFilters filters, std::string default_path, std::string default_name);

        namespace dialogs
        {
            enum class Kind
            {
                OPEN_FILE,
                SAVE_FILE,
                FOLDER
            };

            struct Request
            {
                Kind kind = Kind::OPEN_FILE;
                backend::DialogFilters filters;
                std::string folder; // sanitised: absolute and existing, or ""
                std::string name;   // proposed file name (save)
            };

            enum class Outcome
            {
                CHOSEN,
                CANCELLED,
                FAILED,     // the dialog was there and failed; `error` says why
                UNAVAILABLE // no such dialog on this system: try the next one
            };

            struct Answer
            {
                Outcome outcome = Outcome::UNAVAILABLE;
                std::string path;
                std::string error;
            };

            // Glob patterns of one filter: "*.png *.jpg", "png,jpg" and "png;jpg" all give
            // {"*.png", "*.jpg"}.
            std::vector<std::string> filterPatterns(const std::string &patterns);
            // The whole dialog: portal, then zenity.
            Answer ask(const Request &request);
            Answer askPortal(const Request &request);
            Answer askZenity(const Request &request);
            std::vector<std::string> zenityArguments(const Request &request);
            // The local path of a "file://" URI, percent escapes decoded; "" for other URIs.
            std::string pathFromFileUri(const std::string &uri);
        } // namespace dialogs
    } // namespace ui
} // namespace corvane
