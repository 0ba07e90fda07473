#include "widgets/backend_hooks.h"

namespace backend
{
    std::function<std::string(std::vector<std::pair<std::string, std::string>>, std::string)> selectFileDialog;
}
