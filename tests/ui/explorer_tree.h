#pragma once

// What earlier window tests left in the explorer's tree: they share one program, and a tall
// tree pushes a panel's sections below the window.

#include "explorer/explorer.h"
#include "handlers/handler.h"
#include "main_ui.h"

#include <memory>
#include <vector>

namespace test_ui
{
    // Empties the explorer's tree (what earlier tests opened), so a panel's menus fit below it.
    inline void clearExplorerTree()
    {
        std::vector<std::shared_ptr<corvane::handlers::Handler>> roots = {corvane::explorer_app->processing_handler, corvane::explorer_app->master_handler};
        for (auto &[label, root] : corvane::explorer_app->category_handlers)
            roots.push_back(root);
        for (auto &root : roots)
            for (auto &child : root->getAllSubHandlers())
                root->delSubHandler(child, true);
        corvane::explorer_app->selectHandler(nullptr);
    }
} // namespace test_ui
