/*
 * Connects a processing flowgraph to the shared editor panel, which reaches the graph through the
 * overrides for running, drawing, saving and loading.
 */
#include "handlers/dataset/flowgraph/processing_flowgraph_handler.h"

#include "handlers/dataset/flowgraph/processing_nodes.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace handlers
    {
        ProcessingFlowGraphHandler::ProcessingFlowGraphHandler(std::string file)
            : FlowgraphEditorHandler({"Corvane Processing Flowgraph", "corvane_processing_flowgraph", "Processing Flowgraph"})
        {
            // The types come first: loading looks every stored node type up.
            registerProcessingNodeTypes(flowgraph, this);
            openInitialFile(file);
        }

        // Called here because, once the base destructor runs, `flowgraph` is already destroyed and
        // virtual calls no longer reach this class.
        ProcessingFlowGraphHandler::~ProcessingFlowGraphHandler() { endWork(); }

        nlohmann::json ProcessingFlowGraphHandler::graphDocument() { return flowgraph.getJSON(); }

        // Takes the same JSON form that graphDocument() produces.
        void ProcessingFlowGraphHandler::applyDocument(nlohmann::json document) { flowgraph.setJSON(std::move(document)); }

        void ProcessingFlowGraphHandler::drawMenu()
        {
            drawBlocksSection();
        }
    } // namespace handlers
} // namespace corvane
