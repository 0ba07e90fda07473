// The explorer's handler tree in a bare Dear ImGui context, driven by the mouse: dragging a
// node onto another moves the handler and leaves it owned by its tree alone, so deleting it
// afterwards destroys it; refused and stale drops change nothing.

#include "bare_input.h"
#include "ui_harness.h"

#include "handlers/handler.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using corvane::handlers::Handler;

namespace
{
    // A named node that notes where its parent's tree drew its row (the first name asked for
    // in a frame is the row's label) and whether it was destroyed.
    class RowHandler : public Handler
    {
    public:
        RowHandler(std::string name, bool *destroyed = nullptr) : name(std::move(name)), destroyed(destroyed) {}
        ~RowHandler() override
        {
            if (destroyed)
                *destroyed = true;
        }
        void drawMenu() override {}
        void drawContents(ImVec2) override {}
        std::string getID() override { return "row_handler"; }
        std::string getName() override
        {
            if (ImGui::GetCurrentContext() && ImGui::GetFrameCount() != row_frame)
            {
                row_frame = ImGui::GetFrameCount();
                row = ImGui::GetCursorScreenPos();
            }
            return name;
        }
        // A point on the row's label.
        ImVec2 label() const { return ImVec2(row.x + 30, row.y + ImGui::GetFontSize() / 2 + 2); }

        std::vector<std::shared_ptr<Handler>> children() { return getAllSubHandlers(); }

    private:
        std::string name;
        bool *destroyed;
        int row_frame = -1;
        ImVec2 row;
    };

    // root's children drawn as the explorer draws a tree: inside a one-column table.
    struct Tree
    {
        test_ui::BareContext ctx;
        std::shared_ptr<RowHandler> root = std::make_shared<RowHandler>("root");
        std::shared_ptr<Handler> selected;
        test_ui::BareInput input{ctx, [this]() {
                                     // As the explorer: a selection no tree reports is let go.
                                     if (ImGui::BeginTable("tree", 1))
                                     {
                                         if (!root->drawTreeMenu(selected))
                                             selected = nullptr;
                                         ImGui::EndTable();
                                     }
                                 }};

        // Presses the left button on `from`'s label, moves over to `to`'s in steps, and lets
        // go there; `while_held` runs once the drag is under way.
        void drag(RowHandler &from, RowHandler &to, const std::function<void()> &while_held = {})
        {
            ImGuiIO &io = ImGui::GetIO();
            input.moveTo(from.label());
            io.MouseDown[0] = true;
            input.frame();
            const ImVec2 a = from.label(), b = to.label();
            for (int step = 1; step <= 6; step++)
                input.moveTo(ImVec2(a.x + (b.x - a.x) * step / 6, a.y + (b.y - a.y) * step / 6));
            if (while_held)
                while_held();
            input.frame();
            input.moveTo(to.label());
            io.MouseDown[0] = false;
            input.frames(2);
        }
    };
} // namespace

TEST(HandlerTree, ADraggedHandlerMovesAndIsDestroyedWhenDeletedAfterwards)
{
    bool destroyed = false;
    Tree tree;
    auto parent = std::make_shared<RowHandler>("First parent"), target = std::make_shared<RowHandler>("Second parent");
    auto dragged = std::make_shared<RowHandler>("Dragged child", &destroyed);
    tree.root->addSubHandler(parent);
    tree.root->addSubHandler(target);
    parent->addSubHandler(dragged);
    tree.input.frames(2);

    test_support::LogCapture log;
    tree.drag(*dragged, *target);
    EXPECT_TRUE(parent->children().empty()) << "gone from the old parent once it drew again";
    ASSERT_EQ(target->children(), std::vector<std::shared_ptr<Handler>>{dragged});
    EXPECT_TRUE(log.contains("Handler Second parent got drag of Dragged child"));
    EXPECT_EQ(tree.selected, dragged) << "the press that began the drag chose it";
    EXPECT_EQ(dragged.use_count(), 3) << "held by the new parent, the selection and this test only: the drag kept no count";

    // "Delete" from the node's context menu, as the user does.
    std::weak_ptr<Handler> watch = dragged;
    tree.input.frames(1);
    tree.input.click(dragged->label(), 1);
    dragged.reset();
    tree.input.frames(1);
    ImGuiContext &g = *ImGui::GetCurrentContext();
    ASSERT_EQ(g.OpenPopupStack.Size, 1) << "the context menu is open";
    ImGuiWindow *menu = g.OpenPopupStack[0].Window;
    ASSERT_TRUE(menu);
    // Its only item, "Delete", at the top.
    tree.input.click(ImVec2(menu->Pos.x + ImGui::GetStyle().WindowPadding.x + 10, menu->Pos.y + ImGui::GetStyle().WindowPadding.y + ImGui::GetFontSize() / 2));
    tree.input.frames(1);
    EXPECT_TRUE(target->children().empty());
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(destroyed) << "its destructor ran";
}

TEST(HandlerTree, RefusedAndStaleDropsChangeNothingAndKeepNoCount)
{
    bool destroyed = false;
    Tree tree;
    auto parent = std::make_shared<RowHandler>("First parent"), other = std::make_shared<RowHandler>("Second parent");
    auto child = std::make_shared<RowHandler>("Only child", &destroyed);
    tree.root->addSubHandler(parent);
    tree.root->addSubHandler(other);
    parent->addSubHandler(child);
    tree.input.frames(2);

    // A parent dropped onto its own child: refused, both trees as they were.
    {
        test_support::LogCapture log;
        tree.drag(*parent, *child);
        EXPECT_TRUE(log.contains("Can't drag parent onto child handler!"));
        EXPECT_EQ(tree.root->children(), (std::vector<std::shared_ptr<Handler>>{parent, other}));
        EXPECT_EQ(parent->children(), std::vector<std::shared_ptr<Handler>>{child});
        EXPECT_EQ(tree.selected, parent) << "the press that began the drag chose it";
        EXPECT_EQ(parent.use_count(), 3) << "its parent, the selection and this test: the drag kept no count";
    }

    // Dropped onto a handler that cannot take it (an image without a map projection, for a map
    // layer): refused with that handler's reason, the child left where it was.
    class RefusingRow : public RowHandler
    {
    public:
        using RowHandler::RowHandler;
        std::string cannotTake(Handler &) override { return "Refused: not the place for it"; }
    };
    auto refusing = std::make_shared<RefusingRow>("Refusing parent");
    tree.root->addSubHandler(refusing);
    tree.input.frames(2);
    {
        test_support::LogCapture log;
        tree.drag(*child, *refusing);
        EXPECT_EQ(log.count("Refused: not the place for it", slog::LOG_ERROR), 1) << log.all();
        EXPECT_TRUE(refusing->children().empty());
        EXPECT_EQ(parent->children(), std::vector<std::shared_ptr<Handler>>{child});
    }
    tree.root->delSubHandler(refusing, true);
    tree.input.frames(2);

    // A child removed from its parent while it is being dragged: the drop finds nothing to
    // move, and the child is gone with its last holder.
    std::weak_ptr<Handler> watch = child;
    RowHandler &dragged = *child;
    tree.drag(dragged, *other, [&]() {
        parent->delSubHandler(child, true);
        child.reset();
    });
    EXPECT_TRUE(other->children().empty());
    EXPECT_TRUE(parent->children().empty());
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(destroyed);
}
