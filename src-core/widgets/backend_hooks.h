#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace backend
{
    // Open-file dialog installed by the graphical program at start-up; empty elsewhere.
    // Takes (name, pattern) filters and a default path; returns the chosen path, or an empty
    // string when the user cancelled.
    extern std::function<std::string(std::vector<std::pair<std::string, std::string>>, std::string)> selectFileDialog;
} // namespace backend
