#pragma once

// Node payloads of the processing flowgraph that bring products into a graph and render an
// image product into an image. Ports tagged "product" carry a products::Product, "img" an
// image::Image.
//
//   type id                     class                         inputs    outputs   settings
//   "image_product_source"      ImageProductSource_Node       -         Product   {"path"}
//   "dataset_product_source"    DatasetProductSource_Node     -         Product   {"id", "index"}
//   "image_product_expression"  ImageProductExpression_Node   Product   Image     {"expression"}

#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/dataset/flowgraph/node_helpers.h"
#include "handlers/handler.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <string>

namespace corvane
{
    // A product loaded from a directory, a "product.cbor" file or a web address of either.
    class ImageProductSource_Node : public flowgraph_nodes::PathNode
    {
    public:
        ImageProductSource_Node();
        void process() override;
    };

    // The index-th product (from 0, in dataset order) of instrument `id` among the products of
    // the dataset whose "Products" node holds the owning handler. No such product gives no
    // output: the nodes it feeds do not run.
    class DatasetProductSource_Node : public NodeInternal
    {
    public:
        handlers::Handler *owner_handler = nullptr; // outlives the graph and this node
        std::string id;
        int32_t index = 0;

        DatasetProductSource_Node();
        // Fails with "Must be below a dataset product handler!" when the owner hangs anywhere
        // else in the explorer's tree (or in none).
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };

    // A composite of an image product's channels (products::generate_expression_product_composite).
    class ImageProductExpression_Node : public NodeInternal
    {
    public:
        std::string expression;
        std::atomic<bool> is_processing{false};
        float progress = 0;

        ImageProductExpression_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };
} // namespace corvane
