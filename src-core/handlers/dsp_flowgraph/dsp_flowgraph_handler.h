#pragma once

// The explorer panel of a DSP flowgraph: the node editor over the DSP blocks, the flowgraph's
// variables, its list of node types, and runs, saves and loads of the graph.

#include "dsp/flowgraph/flowgraph.h"
#include "handlers/dsp_flowgraph/flowgraph_editor_handler.h"

#include <string>

namespace corvane
{
    namespace handlers
    {
        class DSPFlowGraphHandler : public FlowgraphEditorHandler
        {
        public:
            ndsp::flowgraph::Flowgraph flowgraph;
            double run_start_time = 0; // seconds, when the last run started
            std::string new_var_name;

        public:
            // An empty `file` makes a new graph; otherwise the file is loaded, and a file that
            // cannot be read or used throws.
            explicit DSPFlowGraphHandler(std::string file);
            // Stops a run in progress first: a running graph never ends by itself.
            ~DSPFlowGraphHandler() override;

            void drawMenu() override;
            std::string getID() override { return "dsp_flowgraph_handler"; }

        protected:
            bool graphRunning() override { return flowgraph.is_running; }
            void beforeRun() override;
            void runGraph() override { flowgraph.run(); }
            void stopGraph() override { flowgraph.stop(); }
            nlohmann::json graphDocument() override;
            void applyDocument(nlohmann::json document) override;
            void applyFileDocument(nlohmann::json document, const std::string &file) override;
            void renderGraph() override { flowgraph.render(); }
            void renderNodeTypeList(const std::string &search) override { flowgraph.renderAddMenuList(search); }
            void drawAfterStartEntry() override;
            void drawMenuBarEnd() override;
            void drawAfterGraph() override { flowgraph.renderWindows(); }
        };
    } // namespace handlers
} // namespace corvane
