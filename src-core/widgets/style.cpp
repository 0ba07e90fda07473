#include "widgets/style.h"

namespace style
{
    std::string i18n_extraFont;
}
