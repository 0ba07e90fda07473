#pragma once

// The processing flowgraph: nodes that load, compute and save images and products, joined by
// links from output ports to input ports, run once from sources to sinks. Unlike the DSP
// flowgraph nothing streams here: each node runs at most once per run, on the calling thread,
// and whole objects (images, products, projections) travel along the links as shared pointers.
//
// Document (getJSON / setJSON; stored on disk as its CBOR encoding):
//   {
//     "nodes": [ node 0 | null, node 1 | null, ... ],   element i is the node whose id is i;
//                                                        absent when the graph has no node
//     "links": [ {"id": int, "start": port id, "end": port id}, ... ]   always present
//   }
//   node: {"id": int, "int_id": type id, "int_cfg": the payload's settings,
//          "io": [{"id": int, "name": string, "is_out": bool}, ...],
//          "pos_x": number, "pos_y": number}
//   Positions are the editor's grid positions at interface scale 1 (see widgets::gridScale),
//   as the node keeps them: a layout looks the same at every scale.
//   Port ids are unique over all nodes. Among a node's ports the k-th input stands for its
//   payload's k-th input and the k-th output for its k-th output. A link joins an output
//   ("start") to an input ("end"); one stored the other way round is turned around on load.

#include "widgets/graph_editor.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane
{
    // The payload of a node: its declared inputs and outputs and the work it does.
    class NodeInternal
    {
    public:
        struct InOutConfig
        {
            std::string name;
            // What `ptr` points to: "img" an image::Image, "product" a products::Product,
            // "proj" a projection::Projection. Only equal tags are delivered.
            std::string type;
            std::shared_ptr<void> ptr;
            // Set on an input during a run when the object it holds was delivered to other
            // inputs too: a payload that changes its input in place must change a copy.
            bool shared = false;

            InOutConfig(std::string name = "", std::string type = "", std::shared_ptr<void> ptr = nullptr)
                : name(std::move(name)), type(std::move(type)), ptr(std::move(ptr))
            {
            }
        };

        std::string title;
        std::vector<InOutConfig> inputs;
        std::vector<InOutConfig> outputs;
        // Set by process() when it has done its work; cleared only by the run.
        bool has_run = false;
        // Installed by the node that holds the payload: a payload that declares one more
        // input or output later calls it with the declaration and the direction (true for
        // an output) so that the node gets a port for it.
        std::function<void(InOutConfig, bool)> add_io_callback;

        // True while a run uses the payload: ports must not change meanwhile.
        std::atomic<bool> in_run{false};
        // Guards a payload's settings between the interface thread (render, to_json,
        // from_json) and process() on the run thread.
        std::mutex settings_mtx;

    public:
        // Reads inputs[k].ptr, stores results in outputs[k].ptr and sets has_run. Throws to
        // fail the run.
        virtual void process() = 0;
        // The node's own controls inside its node in the editor.
        virtual void render() = 0;
        virtual nlohmann::json to_json() = 0;
        virtual void from_json(nlohmann::json settings) = 0;
        virtual ~NodeInternal() = default;
    };

    class Flowgraph
    {
    public:
        struct NodeInternalReg
        {
            // Menu title; '/' separates menu levels.
            std::string title;
            std::function<std::shared_ptr<NodeInternal>()> make;
        };

        class Node
        {
        public:
            struct InOut
            {
                int id = 0; // unique over all ports of the graph
                std::string name;
                bool is_out = false;
            };

            int id = 0;
            std::string title;
            std::string int_id;
            std::shared_ptr<NodeInternal> internal;
            bool pos_set = false;
            float pos[2] = {0, 0}; // grid position at interface scale 1
            std::vector<InOut> io; // inputs first, then outputs; ports added later at the end

            // A new node: fresh node and port ids from the graph (not yet added to it).
            Node(Flowgraph *graph, std::string int_id, std::shared_ptr<NodeInternal> internal);
            // A node from its document form; ids as stored. Throws on a malformed element,
            // and when the stored ports do not match the payload's inputs and outputs.
            Node(Flowgraph *graph, const nlohmann::json &stored, std::shared_ptr<NodeInternal> internal);

            nlohmann::json getJSON();

            // The id of the payload's k-th input (or output) port; -1 when there is none.
            int portOf(bool is_out, size_t k) const;

        private:
            void connectPayload(Flowgraph *graph);
        };

        struct Link
        {
            int id;
            int start;
            int end;
        };

        // Sub-menus and node types of one level of the add-node list.
        using CatT = widgets::NodeTypeCategory;

        std::map<std::string, NodeInternalReg> node_internal_registry;
        std::atomic<bool> is_running{false};
        std::vector<std::shared_ptr<Node>> nodes;
        std::vector<Link> links;
        // Guards nodes and links. The run holds it only while it copies them.
        std::mutex flow_mtx;

    public:
        Flowgraph() = default;
        Flowgraph(const Flowgraph &) = delete;
        Flowgraph &operator=(const Flowgraph &) = delete;

        // The smallest id in use by nothing of its kind. getNewNodeIOID also avoids the ids
        // of `extra` (the ports of a node being built). Throw when all are taken.
        int getNewNodeID();
        int getNewNodeIOID(const std::vector<Node::InOut> *extra);
        int getNewLinkID();

        // Editing, for callers that hold flow_mtx (the editor draws under it).
        // Removes the node and every link that touches one of its ports; false when no
        // node has the id.
        bool deleteNode(int node_id);
        // Whether a link from port `start` to port `end` may be added: one is an output and
        // the other an input, of two different nodes, and the link would close no cycle.
        bool canLink(int start, int end) const;

        // The node editor, drawn every frame on the interface thread inside the window the
        // handler opened, with the node-editor context current. Applies the user's edits
        // (links drawn and detached, Delete on selected nodes, nodes added from the right-click
        // menu where it was opened, see widgets::NewNodePlacer) unless a run is in progress.
        // Holds flow_mtx for the whole call.
        void render();
        // The searchable list of node types; a click adds a node in the middle of the
        // editor's view. Greyed during a run. Holds flow_mtx.
        void renderAddMenuList(std::string search);
        // One registry entry in the "Add Node" popup, `title_parts` from `depth` on.
        void renderAddMenu(const std::pair<const std::string, NodeInternalReg> &entry, std::vector<std::string> title_parts, int depth);
        void renderCatT(CatT &level, bool open_all);

        // What the editor keeps between frames beside the nodes: where new nodes go, the
        // scale the nodes were placed at, a document just opened.
        widgets::GraphEditor editor;

        // Runs every node whose inputs are all present, scan after scan, until a scan runs
        // nothing. Failures are logged, never thrown. Call on a worker thread.
        void run();

        // The document (see the top of this file). Both take flow_mtx.
        nlohmann::json getJSON();
        // Replaces nodes and links by a document's. A document that cannot be used whole
        // (a node of an unknown type or with bad settings, ids that are negative, repeated or
        // beyond the limits, links to missing ports or joining ports of one direction,
        // cycles) throws corvane_exception_t saying why, and the graph stays as it was.
        void setJSON(nlohmann::json document);

        // The largest node, port or link id a document may hold.
        static constexpr int MAX_DOCUMENT_ID = 1 << 20;

    private:
        // A node of that type, placed by the editor: from the canvas's menu, or the list.
        void addPlacedNode(const std::string &type, const NodeInternalReg &reg, bool from_menu);
        std::vector<widgets::GraphNode> editorNodes();
        widgets::GraphEditor::TypeTitles typeTitles() const;
        // The node and port index of a port id in a node list; false when absent.
        static bool findPort(const std::vector<std::shared_ptr<Node>> &list, int port_id, size_t &node_index, size_t &port_index);
        static bool wouldCloseCycle(const std::vector<std::shared_ptr<Node>> &list, const std::vector<Link> &links, size_t from_node, size_t to_node);
    };

    // Processing flowgraph files: the document as CBOR. Saving replaces the file whole;
    // loading throws when the file cannot be read, is held past a flowgraph file's bounds
    // (see loadFlowgraphDocument), or cannot be decoded or used (see setJSON).
    void saveProcessingFlowgraphFile(Flowgraph &graph, const std::string &path);
    void loadProcessingFlowgraphFile(Flowgraph &graph, const std::string &path);
    void loadProcessingFlowgraphCBOR(Flowgraph &graph, const uint8_t *data, size_t size);
} // namespace corvane
