#pragma once

// Node payloads of the processing flowgraph that work on images and projections. Ports tagged
// "img" carry an image::Image, ports tagged "proj" a projection::Projection.
//
//   type id              class                   inputs                  outputs       settings
//   "image_source"       ImageSource_Node        -                       Image         {"path"}
//   "image_sink"         ImageSink_Node          Image                   -             {"path"}
//   "image_handler_sink" ImageHandlerSink_Node   Image                   -             null
//   "image_equation"     ImageExpression_Node    one per channel         Image         {"expression", "channels"}
//   "image_equalize"     ImageEqualize_Node      Image                   Image         {"per_channel"}
//   "image_set_alpha"    ImageSetAlpha_Node      Image                   Image         {"alpha"}
//   "image_overlay"      ImageOverlay_Node       Image 1, Image 2        Image         null
//   "image_reproj"       ImageReproj_Node        Image, Projection       Image         null
//   "image_get_proj"     ImageGetProj_Node       Image                   Projection    null
//
// Nodes that change an image (equalize, set alpha, overlay) change the object they receive
// and pass it on, unless that object was also delivered elsewhere: then they change a copy,
// so that what other consumers see never depends on which node ran first.

#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/dataset/flowgraph/node_helpers.h"
#include "handlers/handler.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <string>
#include <vector>

namespace corvane
{
    class ImageSource_Node : public flowgraph_nodes::PathNode
    {
    public:
        ImageSource_Node();
        void process() override;
    };

    class ImageSink_Node : public flowgraph_nodes::PathNode
    {
    public:
        ImageSink_Node();
        // Fails when the file could not be written (an empty image included).
        void process() override;
    };

    // Shows each image it receives in a new image viewer below the owning handler.
    class ImageHandlerSink_Node : public NodeInternal
    {
    public:
        handlers::Handler *owner_handler = nullptr; // outlives the graph and this node

        ImageHandlerSink_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };

    // An image computed pixel by pixel from an expression over its input images, each seen
    // under its channel's token (image::generate_image_expression). "Add" gives one more
    // input; inputs are never removed.
    class ImageExpression_Node : public NodeInternal
    {
    public:
        struct ChConfig
        {
            std::string input_name;
            std::string tokens;
        };

        std::vector<ChConfig> channels;
        std::string expression;

        ImageExpression_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;

        // What the "Add" button does: input "Img<n>" seen as "chimg<n>". Refused while a run
        // uses the node (false then).
        bool addChannel();
    };

    class ImageEqualize_Node : public NodeInternal
    {
    public:
        bool per_channel = false;

        ImageEqualize_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };

    // Scales the alpha channel (the 2nd of 2 channels, the 4th of 4) by `alpha`, truncating.
    class ImageSetAlpha_Node : public NodeInternal
    {
    public:
        float alpha = 1.0f;

        ImageSetAlpha_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };

    // Draws "Image 2" over "Image 1" at (0, 0), blended by the alpha channel of "Image 2".
    class ImageOverlay_Node : public NodeInternal
    {
    public:
        ImageOverlay_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };

    // Reprojection of "Image" onto the grid of "Projection"; a target that cannot be set up
    // fails the run (projection::reproject).
    class ImageReproj_Node : public NodeInternal
    {
    public:
        std::atomic<bool> is_processing{false};
        float progress = 0;

        ImageReproj_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };

    // The georeference of an image, sized to that image.
    class ImageGetProj_Node : public NodeInternal
    {
    public:
        ImageGetProj_Node();
        void process() override;
        void render() override;
        nlohmann::json to_json() override;
        void from_json(nlohmann::json settings) override;
    };
} // namespace corvane
