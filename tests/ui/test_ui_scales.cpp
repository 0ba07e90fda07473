// Every panel at the interface scales people use (1, 1.25, 1.5 and 2): the explorer with one
// handler of each kind in its tree, each handler's panel, the processing and settings
// windows, a preset's description and the pipeline steps' editors, each written as a
// screenshot per scale for a person to compare. The tree's icons must sit on their own rows
// at every scale.

#include "explorer/explorer.h"
#include "handlers/dataset/dataset_handler.h"
#include "handlers/product/image_product_handler.h"
#include "core/config.h"
#include "main_ui.h"
#include "pipeline/pipeline.h"
#include "pipeline/pipeline_selector.h"
#include "products/products_fixture.h"
#include "test_window.h"
#include "ui_harness.h"
#include "widgets/style.h"
#include "widgets/window_fit.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <optional>
#include <sstream>

using test_ui::UiHost;

namespace
{
    // Sets the interface scale for the test and puts 1 back afterwards.
    struct ScaledInterface
    {
        ScaledInterface(UiHost &ui, float scale) : ui(ui) { set(scale); }
        ~ScaledInterface() { set(1.0f); }
        void set(float scale)
        {
            {
                auto lock = corvane::corvane_cfg.lockForEdit();
                corvane::corvane_cfg.main_cfg["user_interface"]["manual_dpi_scaling"]["value"] = scale;
            }
            corvane::update_ui = true;
            ui.frames(2);
        }
        UiHost &ui;
    };

    std::string scaleTag(float scale)
    {
        std::ostringstream out;
        out << (int)std::lround(scale * 100);
        return out.str();
    }

    // The tree of the explorer, one handler of each kind the explorer can show without a
    // device: a dataset with its products, an image, and what the Add menu
    // makes. Built once per test program; later scales reuse it.
    std::vector<std::shared_ptr<corvane::handlers::Handler>> panels(UiHost &ui)
    {
        static std::vector<std::shared_ptr<corvane::handlers::Handler>> made;
        if (!made.empty())
            return made;
        auto before = corvane::explorer_app->master_handler->getAllSubHandlers();
        EXPECT_TRUE(ui.open(products_test::fixture("pass/dataset.json")));
        EXPECT_TRUE(ui.open(products_test::fixture("pass/imager/ch1.png")));
        for (auto &item : corvane::explorer::addMenuItems())
            if (item.label == "Projection" || item.label == "DSP Flowgraph" || item.label == "Processing Flowgraph")
                corvane::explorer_app->runAddMenuItem(item);
        corvane::explorer_app->forEachInTree([&](const auto &, const std::shared_ptr<corvane::handlers::Handler> &child) {
            if (std::find(before.begin(), before.end(), child) == before.end())
                made.push_back(child);
        });
        return made;
    }

    // Fills a file name from a panel's name: letters and digits, the rest as '_'.
    std::string fileTag(const std::string &name)
    {
        std::string out;
        for (char c : name)
            out += std::isalnum((unsigned char)c) ? c : '_';
        return out.substr(0, 40);
    }
} // namespace

class UiScales : public ::testing::TestWithParam<float>
{
};

TEST_P(UiScales, EveryPanelIsDrawnAndTreeIconsSitOnTheirRows)
{
    UiHost &ui = UiHost::get();
    const float scale = GetParam();
    const std::string tag = "scale_" + scaleTag(scale) + "_";
    std::vector<std::shared_ptr<corvane::handlers::Handler>> handlers = panels(ui);
    ASSERT_GE(handlers.size(), 6u) << "a dataset with its products, an image and the Add menu's panels";
    ScaledInterface scaled(ui, scale);
    ASSERT_FLOAT_EQ(ui_scale, scale);

    // The explorer with the tree alone, then each panel chosen in turn.
    corvane::explorer_app->selectHandler(nullptr);
    ui.frames(2);
    ui.screenshot(tag + "explorer_tree");

    // Each row's icon and branch tick are level with its label, at every scale: the tick of a
    // node's last child ends its tree line, half a text line below the top of that child's row.
    int rows_checked = 0;
    const float font = ImGui::GetFontSize();
    for (auto &h : handlers)
    {
        std::vector<std::shared_ptr<corvane::handlers::Handler>> children = h->getAllSubHandlers();
        if (children.empty())
            continue;
        // A name shown more than once (a section is called "Products" too) proves nothing.
        std::vector<test_ui::TextHit> labels = ui.findAllText(children.back()->getName());
        if (labels.size() != 1)
            continue;
        std::optional<float> offset;
        for (const test_ui::TextHit &label : labels)
        {
            const float dy = h->tree_line_end.y - label.centre().y;
            if (std::abs(dy) < font && (!offset || std::abs(dy) < std::abs(*offset)))
                offset = dy;
        }
        if (!offset)
            continue; // below the visible part of the panel
        EXPECT_LT(std::abs(*offset), font * 0.25f) << children.back()->getName() << ": the tick sits " << *offset << " below its label";
        rows_checked++;
    }
    EXPECT_GE(rows_checked, 1);

    for (auto &h : handlers)
    {
        corvane::explorer_app->selectHandler(h);
        ui.frames(3);
        ui.screenshot(tag + "panel_" + fileTag(h->getID() + "_" + h->getName()));
    }
    corvane::explorer_app->selectHandler(nullptr);

    // A preset's description, in its own window over the explorer.
    for (auto &h : handlers)
        if (auto product = std::dynamic_pointer_cast<corvane::handlers::ImageProductHandler>(h))
        {
            product->preset_info_md.set_md("# A preset\n\nWhat the **preset** shows:\n\n* the first channel\n* the second channel\n");
            product->show_preset_info = true;
            corvane::explorer_app->selectHandler(product);
            ui.frames(3);
            ui.screenshot(tag + "preset_info");
            ImGuiWindow *info = ImGui::FindWindowByName("Preset Info");
            ASSERT_TRUE(info);
            // 400 scaled units, within the display less its margins.
            const ImVec2 room = corvane::widgets::displayRoom();
            EXPECT_NEAR(info->Size.x, std::min(400 * scale, room.x), 1);
            EXPECT_NEAR(info->Size.y, std::min(400 * scale, room.y), 1);
            product->show_preset_info = false;
            corvane::explorer_app->selectHandler(nullptr);
            ui.frames(1);
            break;
        }

    // The steps' editors of a pipeline, in advanced mode.
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"]["advanced_mode"] = {{"type", "bool"}, {"name", "Advanced mode"}, {"value", true}};
    }
    {
        corvane::PipelineUISelector selector(false);
        ASSERT_FALSE(selector.selected_pipeline.steps.empty());
        test_ui::TestWindow window("Steps", ImVec2(20 * scale, 40 * scale), ImVec2(600 * scale, 500 * scale), [&]() { selector.renderParamTable(); });
        ui.frames(3);
        ui.screenshot(tag + "step_editors");
    }
    {
        auto lock = corvane::corvane_cfg.lockForEdit();
        corvane::corvane_cfg.main_cfg["user_interface"]["advanced_mode"]["value"] = false;
    }

    // The windows of the menu bar.
    corvane::showProcessing();
    ui.frames(3);
    ui.screenshot(tag + "processing_window");
    corvane::offline_en = false;
    corvane::settings_en = true;
    ui.frames(3);
    ui.screenshot(tag + "settings_window");
    corvane::settings_en = false;
    ui.frames(1);
}

INSTANTIATE_TEST_SUITE_P(Scales, UiScales, ::testing::Values(1.0f, 1.25f, 1.5f, 2.0f), [](const ::testing::TestParamInfo<float> &info) { return "x" + scaleTag(info.param); });
