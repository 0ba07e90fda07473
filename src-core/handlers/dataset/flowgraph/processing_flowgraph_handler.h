#pragma once

// The explorer panel of a processing flowgraph: the node editor over images, products and
// projections, its list of node types, and runs, saves and loads of the graph.

#include "handlers/dataset/flowgraph/flowgraph.h"
#include "handlers/dsp_flowgraph/flowgraph_editor_handler.h"

#include <string>

namespace corvane
{
    namespace handlers
    {
        class ProcessingFlowGraphHandler : public FlowgraphEditorHandler
        {
        public:
            corvane::Flowgraph flowgraph;

        public:
            // An empty `file` makes a new graph; otherwise the file is loaded, and a file that
            // cannot be read or used throws.
            explicit ProcessingFlowGraphHandler(std::string file);
            ~ProcessingFlowGraphHandler() override;

            void drawMenu() override;
            std::string getID() override { return "processing_flowgraph_handler"; }

        protected:
            bool graphRunning() override { return flowgraph.is_running; }
            void runGraph() override { flowgraph.run(); }
            // A run always ends by itself; it cannot be cut short.
            void stopGraph() override {}
            nlohmann::json graphDocument() override;
            void applyDocument(nlohmann::json document) override;
            void renderGraph() override { flowgraph.render(); }
            void renderNodeTypeList(const std::string &search) override { flowgraph.renderAddMenuList(search); }
        };
    } // namespace handlers
} // namespace corvane
