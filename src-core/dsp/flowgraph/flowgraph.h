#pragma once

#include "dsp/block.h"
#include "widgets/graph_editor.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::ndsp::flowgraph
{
    class NodeInternal;

    // A DSP flowgraph: registered node types, nodes each wrapping one block, the links between
    // their ports, numeric variables, and the state of the last run.
    //
    // Document (getJSON / setJSON):
    //   {
    //     "nodes": [ node 0 | null, node 1 | null, ... ],  element i is the node whose id is i;
    //                                                       absent when there is no node
    //     "links": [ {"id": int, "start": port id, "end": port id}, ... ],
    //     "vars":  { name: number, ... }
    //   }
    //   node: {"id": int, "io": [{"id": int, "name": string, "is_out": bool}, ...],
    //          "int_id": type id, "int_cfg": block settings, "pos_x": number, "pos_y": number,
    //          "disabled": bool, "vars": {setting key: expression text, ...}}
    //   Positions are the editor's grid positions at interface scale 1 (see widgets::gridScale),
    //   as the node keeps them: a layout looks the same at every scale.
    //   Port ids are unique across all nodes; a link may name its two ports in either order.
    class Flowgraph
    {
    public:
        struct NodeInternalReg
        {
            std::string menu_name; // "Category/Name"
            std::function<std::shared_ptr<NodeInternal>(const Flowgraph *)> factory;
        };

        class Node
        {
        public:
            struct InOut
            {
                int id = 0;
                std::string name;
                bool is_out = false;
                BlockIOType type = COMPLEX;
            };

            Flowgraph *flowgraph;
            int id = 0;
            std::string title;  // block id of the node's block when the node was built
            std::string int_id; // type id: its registry key
            std::shared_ptr<NodeInternal> internal;
            bool pos_applied = false;
            float pos_x = 0, pos_y = 0; // grid position at interface scale 1
            bool disabled = false;
            bool show_vars_window = false;
            std::map<std::string, std::string> vars; // setting key -> expression
            std::vector<InOut> io;                   // inputs first, then outputs

            Node(Flowgraph *f, int id, std::string int_id, std::shared_ptr<NodeInternal> internal);
            // From its document form; throws on a malformed element.
            Node(Flowgraph *f, nlohmann::json node, std::shared_ptr<NodeInternal> internal);
            // The same in two steps, so that a document is checked before its block is built:
            // everything but the block's settings, which attach() applies to the block it
            // hands over (and may throw on).
            Node(Flowgraph *f, const nlohmann::json &node);
            void attach(std::shared_ptr<NodeInternal> body, const nlohmann::json &node);

            nlohmann::json getJSON();
            // Rebuilds the ports after the block's ports changed. Ports that survive (same
            // direction and position) keep their ids, so links stay on them; new ports take
            // the lowest free ids; links to ports that are gone are removed.
            void updateIO();
        };

        struct Link
        {
            int id;
            int start;
            int end;
        };

        // One level of the side panel's tree of node types.
        using CatT = widgets::NodeTypeCategory;

        std::map<std::string, NodeInternalReg> node_internal_registry;
        std::mutex flow_mtx;
        std::vector<std::shared_ptr<Node>> nodes;
        std::vector<Link> links;
        bool debug_mode = false;
        std::map<std::string, double> vars;
        std::atomic<bool> is_running{false};

    private:
        std::mutex error_mtx;
        std::string last_error;
        std::atomic<bool> stop_requested{false};
        // The blocks of the run in progress, once it has made them, for a stop: the variables'
        // pass before them holds flow_mtx a node at a time, and a stop need not wait for it.
        std::mutex run_mtx;
        std::vector<std::shared_ptr<Block>> run_blocks;

    public:
        Flowgraph();
        ~Flowgraph();
        Flowgraph(const Flowgraph &) = delete;
        Flowgraph &operator=(const Flowgraph &) = delete;

        // Adds a node type; a second registration under the same id is ignored.
        void registerNodeType(std::string int_id, std::string menu_name, std::function<std::shared_ptr<NodeInternal>(const Flowgraph *)> factory);

        int getNewNodeID();
        int getNewNodeIOID(std::vector<Node::InOut> *extra);
        int getNewLinkID();

        // Callers hold flow_mtx.
        std::shared_ptr<Node> addNode(std::string int_id, std::shared_ptr<NodeInternal> internal);

        nlohmann::json getJSON();
        // Replaces the flowgraph by a document. A bad node or link costs only that element (with
        // an error logged for it); a document that is unusable as a whole throws and leaves
        // the flowgraph as it was. So does one whose node list has more than MAX_NODES places
        // (before any block is built) or whose blocks take more than MAX_BLOCKS_BYTES (before
        // the node that would take them past it is configured), naming `source` (a file's
        // path), what it takes, and the node and setting that ask for it. A node whose block
        // cannot be given the memory its settings ask for is refused with an error logged.
        void setJSON(nlohmann::json doc, const std::string &source = "Flowgraph document");

        // Flowgraphs made in the editor hold some tens of nodes; every node builds a block,
        // mostly of some kilobytes, but an FFT display takes 6 MB at its usual size and 35 MB
        // at its largest, and a filter designed from its settings as much as they ask: a file
        // of kilobytes would take gigabytes. What the blocks take is what their nodes report
        // (NodeInternal::ownMemory), counted from each node's settings before they are
        // applied, with what the blocks build when they run and the streams a run makes
        // between them: each link's buffers at the size their producer gives them, and for an
        // output feeding several inputs the run's splitter and its streams (see blocksBytes).
        static constexpr size_t MAX_NODES = 1024;
        // Four notch banks at their defaults in a chain, behind a throttled recording and
        // before a display, take about 440 MB running; 32 FFT displays 500 MB.
        static constexpr size_t MAX_BLOCKS_BYTES = (size_t)768 << 20;
        // Buffers a run's stream circulates while they are small: how far a producer may run
        // ahead of its consumer.
        static constexpr int RUN_STREAM_DEPTH = 16;
        // A stream of large buffers circulates as many as RUN_STREAM_BYTES hold, and at least
        // two, one filled while the other is read: sixteen blocks of a notch bank (1.6 million
        // samples each) held 210 MB, a tone of million-sample buffers repeated twenty times
        // 2.5 GB, where two keep a chain as busy. Buffers of up to 2 MiB (a quarter of a
        // million complex samples, far above any source's own size) keep sixteen.
        static constexpr size_t RUN_STREAM_BYTES = (size_t)32 << 20;
        static constexpr int MIN_RUN_STREAM_DEPTH = 2;
        // How many buffers of `buffer_bytes` each a run's stream circulates, and what they
        // take once each has been used.
        static int runStreamDepth(double buffer_bytes);
        static size_t runStreamBytes(double buffer_bytes);
        // Variables: a graph made by hand names a few flowgraph variables (a sample rate, a
        // frequency, a symbol rate), and its node variables compute some settings of its
        // nodes (a down-converter of 16 channels, each one's frequency, bandwidth and
        // decimation: 48; a bank of 500 notches, each one's three fields: 1,500). A document
        // listing more is refused as it is read; up to these, a run evaluates them all within
        // a second.
        static constexpr size_t MAX_VARIABLES = 1024;
        static constexpr size_t MAX_NODE_VARIABLES = 16384;
        // A node listing more ports than any block has (a splitter or a down-converter of
        // 4,096 outputs, and its input) is refused before anything is built of it; one of a
        // known type keeps only the ports its block has.
        static constexpr size_t MAX_NODE_PORTS = 4097;
        // A node of an unknown type keeps every port it lists, so it can be saved again; each
        // port is counted with its node's block at what the editor holds for it (a node of
        // 400,000 ports took 1.59 GB in the window), so a document of thousands of such nodes
        // is refused as one of large blocks is.
        static constexpr size_t MISSING_NODE_PORT_BYTES = 4096;
        // Links that cannot be kept are each said up to this many, the rest counted in one line.
        static constexpr size_t DROPPED_LINKS_SAID = 16;

        // Evaluates every node variable over the flowgraph variables and applies the results.
        // A result that would take the flowgraph's blocks past MAX_BLOCKS_BYTES, or whose
        // block could not be given the memory it asks for, is refused and logged naming the
        // node and the key; the block keeps what it had. The expressions are evaluated apart
        // from flow_mtx, each once, and a node's results applied together under it; a stop
        // asked meanwhile (see stop) ends the pass.
        void updateVars();

        // What the flowgraph's blocks take together as they are set now, counted as a run
        // would make them.
        size_t blocksBytes();

        // Builds the chain of blocks, runs it and waits until every block has ended. Never
        // throws: a failure is logged and kept for getLastError(). Fails before any block
        // starts when a variable was refused (see updateVars) or the blocks as they are set
        // would take more than MAX_BLOCKS_BYTES (settings edited in the editor), naming the
        // node and the setting. While it runs, a setting the editor gives a block (its
        // whole-configuration set_cfg) is checked as a loaded one against the running blocks,
        // and refused (the block keeping its values) past the bound.
        void run();
        // Asks the sources to end their streams, and every block that waits on its own (a
        // throttle) to end at once; the rest of the chain follows. Waits until the sources
        // have ended. During the variables' pass before a run's blocks are made, it only
        // asks the run to end there.
        void stop();

        std::string getLastError();
        bool hasError();

        // The editor view, drawn every frame on the interface thread with the node-editor
        // context current; each holds flow_mtx for its whole call. render() draws the graph
        // and, unless a run is in progress, applies the user's edits: links drawn and
        // detached, Delete and D (disable) on the selected nodes, the right-click "Add Node"
        // menu, and a double click opening a node's variables window.
        void render();
        void renderAddMenu(const std::pair<const std::string, NodeInternalReg> &entry, std::vector<std::string> path, int level);
        // The variables windows of the nodes that have theirs open.
        void renderWindows();
        // The searchable tree of node types of the side panel; a click adds a node in the
        // middle of the editor's view (see widgets::NewNodePlacer). Greyed during a run.
        void renderAddMenuList(std::string search);
        void renderCatT(CatT &cat, bool open);

        // What the editor view keeps between frames beside the nodes: where new nodes go,
        // the scale the nodes were placed at, a document just opened.
        widgets::GraphEditor editor;

    private:
        void setLastError(const std::string &text);
        // updateVars() that also hands back the first refusal, empty when there was none.
        std::string applyVars();
        // A node of that type, placed by the editor: from the canvas's menu, or the list.
        void addPlacedNode(const std::string &type, const NodeInternalReg &reg, bool from_menu);
        std::vector<widgets::GraphNode> editorNodes();
        widgets::GraphEditor::TypeTitles typeTitles() const;
    };

    // Flowgraph files are the document encoded as CBOR. Saving replaces the file whole (see
    // saveCborFile): a failed save leaves the earlier file as it was.
    void saveFlowgraphFile(Flowgraph &fg, const std::string &path);
    // Throws when the file cannot be read, is held past a flowgraph file's bounds (see
    // loadFlowgraphDocument) or is not a flowgraph document; see setJSON, whose refusal of a
    // document too large names the file.
    void loadFlowgraphFile(Flowgraph &fg, const std::string &path);
    // The same from bytes in memory.
    void loadFlowgraphCBOR(Flowgraph &fg, const uint8_t *data, size_t size);
} // namespace corvane::ndsp::flowgraph
