/*
 * Defines the one shared instance of each window and dialog hook, empty until the program assigns
 * it, together with the display scale of 1 and the zero cursor offsets that apply until changed.
 */
#include "widgets/backend_hooks.h"

namespace backend
{
    std::function<void()> rebuildFonts;
    std::function<void(int, int)> setMousePos;
    std::function<std::pair<int, int>()> beginFrame;
    std::function<void()> endFrame;
    std::function<void(unsigned char *, int, int)> setIcon;

    std::function<std::string(std::string)> selectFolderDialog;
    std::function<std::string(DialogFilters, std::string)> selectFileDialog;
    std::function<std::string(DialogFilters, std::string, std::string)> saveFileDialog;

    std::function<void(std::string)> openUrl;

    float device_scale = 1.0f;
    float mouse_set_offset_x = 0.0f;
    float mouse_set_offset_y = 0.0f;
} // namespace backend
