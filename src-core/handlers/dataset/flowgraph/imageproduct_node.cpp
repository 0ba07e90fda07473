/*
 * Computes an image from an image product and a user-written expression. process() copies the
 * expression under settings_mtx, checks the incoming product, and hands both to the products
 * library, which reports through `progress` while render() draws the bar.
 */
#include "core/exception.h"
#include "handlers/dataset/flowgraph/node_helpers.h"
#include "handlers/dataset/flowgraph/product_nodes.h"
#include "image/image.h"
#include "products/image/product_expression.h"
#include "products/image_product.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    using namespace flowgraph_nodes;

    ImageProductExpression_Node::ImageProductExpression_Node()
    {
        title = "Image Product Expression";
        inputs.push_back({"Product", "product"});
        outputs.push_back({"Image", "img"});
    }

    void ImageProductExpression_Node::process()
    {
        std::string expr;
        {
            std::lock_guard<std::mutex> lock(settings_mtx);
            expr = expression;
        }
        // The port carries the base type, so the first cast is static and the second is checked.
        // Both the type string and the class must say image product.
        auto product = std::static_pointer_cast<products::Product>(inputs[0].ptr);
        auto image_product = std::dynamic_pointer_cast<products::ImageProduct>(product);
        if (product->type != "image" || !image_product)
            throw TESSARY_ERROR("Must be an image product!");

        // Raised only after the check, so a refused product never shows a bar.
        Processing busy(is_processing);
        outputs[0].ptr = std::make_shared<image::Image>(products::generate_expression_product_composite(image_product.get(), expr, &progress));
        has_run = true;
    }

    void ImageProductExpression_Node::render()
    {
        {
            // The lock covers just the text box, which edits the string in place; the bar needs no
            // settings.
            std::lock_guard<std::mutex> lock(settings_mtx);
            ImGui::InputTextMultiline("Expression", &expression);
        }
        progressBar(is_processing, progress);
    }

    nlohmann::json ImageProductExpression_Node::to_json()
    {
        std::lock_guard<std::mutex> lock(settings_mtx);
        return {{"expression", expression}};
    }

    void ImageProductExpression_Node::from_json(nlohmann::json settings) { expression = textSetting(settings, "expression"); }
} // namespace corvane
