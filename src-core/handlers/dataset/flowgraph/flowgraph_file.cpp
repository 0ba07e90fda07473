/*
 * Turns a flowgraph into its JSON document and back, and carries that document to and from CBOR.
 * Loading parses the bytes or file first and passes the result to setJSON, which builds the nodes,
 * then checks the links against their ports, and swaps both lists in as its last step. A bad node
 * or link is reported with an excerpt of the element, and the file loader puts the path in front.
 * getJSON and setJSON lock flow_mtx themselves, so a caller must not already hold it.
 */
#include "core/exception.h"
#include "handlers/dataset/flowgraph/flowgraph.h"
#include "utils/json.h"
#include "utils/strings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace corvane
{
    namespace
    {
        // An id of a document: a whole number from 0 to the limit (an integral float too, as
        // other CBOR writers may produce one).
        int readId(const nlohmann::json &value, const char *what)
        {
            double v;
            // Unsigned comes first because is_number_integer is true for it as well, and a value
            // above INT64_MAX would turn negative in the signed read. The -1 only marks the value
            // as out of range for the check below.
            if (value.is_number_unsigned())
                v = value.get<uint64_t>() > (uint64_t)Flowgraph::MAX_DOCUMENT_ID ? -1 : (double)value.get<uint64_t>();
            else if (value.is_number_integer())
                v = (double)value.get<int64_t>();
            else if (value.is_number_float())
                v = value.get<double>();
            else
                throw TESSARY_ERROR(std::string(what) + " is not a number");
            // Written as a negated range test so that NaN fails too. 3.0 is read as 3, while 3.5,
            // -1 and 1048577 are refused. The limit also bounds how far getJSON has to pad its
            // node list.
            if (!(v >= 0 && v <= Flowgraph::MAX_DOCUMENT_ID) || v != std::floor(v))
                throw TESSARY_ERROR(std::string(what) + " " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + " is not a whole number from 0 to " +
                                    std::to_string(Flowgraph::MAX_DOCUMENT_ID));
            return (int)v;
        }

        float readPosition(const nlohmann::json &stored, const char *key)
        {
            // A node stored without a position lands at the origin; a position that is present
            // must be a number.
            if (!stored.contains(key))
                return 0;
            const nlohmann::json &v = stored.at(key);
            if (!v.is_number())
                throw TESSARY_ERROR(std::string(key) + " is not a number within a billion of the origin");
            return widgets::checkedPosition(v, key);
        }

        // The element's text for a message, cut short: documents may be large.
        std::string excerpt(const nlohmann::json &value) { return shownText(value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), 200); }
    } // namespace

    // at() throws on a missing key, and setJSON adds the element's text to that message.
    Flowgraph::Node::Node(Flowgraph *graph, const nlohmann::json &stored, std::shared_ptr<NodeInternal> internal)
        : id(readId(stored.at("id"), "id")), title(internal->title), int_id(stored.at("int_id").get<std::string>()), internal(internal)
    {
        const nlohmann::json &ports = stored.at("io");
        if (!ports.is_array())
            throw TESSARY_ERROR("io is not an array");
        size_t inputs = 0, outputs = 0;
        for (auto &p : ports)
        {
            InOut port;
            port.id = readId(p.at("id"), "port id");
            port.name = widgets::checkedName(p.at("name"), "port name");
            port.is_out = p.at("is_out").get<bool>();
            (port.is_out ? outputs : inputs)++;
            // The stored order is kept, because portOf and the run match ports to the payload's
            // inputs and outputs by counting.
            io.push_back(port);
        }

        static const nlohmann::json no_settings;
        // Without int_cfg the payload receives null, and its from_json decides whether to accept
        // that or throw.
        const nlohmann::json &settings = stored.contains("int_cfg") ? stored.at("int_cfg") : no_settings;
        widgets::checkSettingTexts(settings, "a text of its settings");
        // Runs before the counts are compared, in case the settings make the payload declare
        // further inputs or outputs.
        internal->from_json(settings);
        // The run finds a payload's k-th input through the node's k-th input port: the two
        // lists must agree.
        if (inputs != internal->inputs.size() || outputs != internal->outputs.size())
            throw TESSARY_ERROR("the node has " + std::to_string(inputs) + " input and " + std::to_string(outputs) + " output ports, its type " +
                                std::to_string(internal->inputs.size()) + " inputs and " + std::to_string(internal->outputs.size()) + " outputs");
        // Connected only after from_json: `io` already holds the stored ports, so a callback
        // during loading would add a second port for the same input or output.
        connectPayload(graph);
        pos[0] = readPosition(stored, "pos_x");
        pos[1] = readPosition(stored, "pos_y");
    }

    nlohmann::json Flowgraph::Node::getJSON()
    {
        nlohmann::json node;
        node["id"] = id;
        node["io"] = nlohmann::json::array();
        for (auto &p : io)
            node["io"].push_back({{"id", p.id}, {"name", p.name}, {"is_out", p.is_out}});
        node["int_id"] = int_id;
        // to_json may lock settings_mtx, as the dataset source does, while Flowgraph::getJSON
        // holds flow_mtx. Code that needs both must take them in that order.
        node["int_cfg"] = internal->to_json();
        node["pos_x"] = (double)pos[0];
        node["pos_y"] = (double)pos[1];
        return node;
    }

    nlohmann::json Flowgraph::getJSON()
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        nlohmann::json document = nlohmann::json::object();
        for (auto &n : nodes)
        {
            if (!document.contains("nodes"))
                document["nodes"] = nlohmann::json::array();
            auto &list = document["nodes"];
            // Pads with null up to the node's id, whatever order the nodes come in: ids 2 and 0
            // give [node 0, null, node 2].
            while (list.size() <= (size_t)n->id)
                list.push_back(nullptr);
            list[n->id] = n->getJSON();
        }
        document["links"] = nlohmann::json::array();
        for (auto &l : links)
            document["links"].push_back({{"id", l.id}, {"start", l.start}, {"end", l.end}});
        return document;
    }

    void Flowgraph::setJSON(nlohmann::json document)
    {
        // Everything is built aside and swapped in at the end: a document that cannot be used
        // whole leaves the open graph as it was.
        if (!document.is_object())
            throw TESSARY_ERROR("Flowgraph document is not an object!");

        std::vector<std::shared_ptr<Node>> new_nodes;
        std::set<int> node_ids, port_ids;
        static const nlohmann::json no_entries;
        // A missing or null node list loads as a graph without nodes, since iterating over null
        // visits nothing.
        const nlohmann::json &entries = document.contains("nodes") ? document["nodes"] : no_entries;
        if (!entries.is_null() && !entries.is_array() && !entries.is_object())
            throw TESSARY_ERROR("Flowgraph nodes are neither an array nor an object!");
        size_t index = 0;
        for (auto &entry : entries)
        {
            // Counted before the null check, so gaps keep their place: in [null, x] the node x
            // must have id 1.
            const size_t place = index++;
            // Gaps left by deleted nodes.
            if (entry.is_null())
                continue;
            try
            {
                if (!entry.is_object())
                    throw TESSARY_ERROR("not an object");
                if (!entry.contains("int_id") || !entry["int_id"].is_string())
                    throw TESSARY_ERROR("int_id is not a string");
                auto reg = node_internal_registry.find(widgets::checkedName(entry["int_id"], "int_id"));
                if (reg == node_internal_registry.end())
                    throw TESSARY_ERROR("unknown node type " + entry["int_id"].get<std::string>());
                std::shared_ptr<NodeInternal> payload = reg->second.make();
                if (!payload)
                    throw TESSARY_ERROR("its type made no node");
                // Node and port ids are taken as stored, not drawn anew, because the links below
                // refer to those port ids.
                auto node = std::make_shared<Node>(this, entry, payload);
                // Saving puts node i at place i again.
                if (entries.is_array() && (size_t)node->id != place)
                    throw TESSARY_ERROR("its id is not its place " + std::to_string(place) + " in the node list");
                // In an array the place check already rules out repeats; an object has no places,
                // so there this is what catches them.
                if (!node_ids.insert(node->id).second)
                    throw TESSARY_ERROR("its id is used by another node");
                // One set for all nodes: links name a port by id alone, and with a repeated id
                // findPort would settle on the first match.
                for (auto &p : node->io)
                    if (!port_ids.insert(p.id).second)
                        throw TESSARY_ERROR("port id " + std::to_string(p.id) + " is used twice");
                new_nodes.push_back(node);
            }
            catch (std::exception &e)
            {
                throw TESSARY_ERROR("Error adding node : " + excerpt(entry) + " : " + reasonOf(e));
            }
        }

        if (!document.contains("links") || !document["links"].is_array())
            throw TESSARY_ERROR("Flowgraph document has no list of links!");
        std::vector<Link> new_links;
        std::set<int> link_ids;
        for (auto &entry : document["links"])
        {
            try
            {
                if (!entry.is_object())
                    throw TESSARY_ERROR("not an object");
                Link l{readId(entry.at("id"), "id"), readId(entry.at("start"), "start"), readId(entry.at("end"), "end")};
                if (!link_ids.insert(l.id).second)
                    throw TESSARY_ERROR("its id is used by another link");
                size_t a, pa, b, pb;
                // Looked up among the nodes just built, not in the graph that is still open.
                if (!findPort(new_nodes, l.start, a, pa) || !findPort(new_nodes, l.end, b, pb))
                    throw TESSARY_ERROR("it joins a port that does not exist");
                if (new_nodes[a]->io[pa].is_out == new_nodes[b]->io[pb].is_out)
                    throw TESSARY_ERROR("it joins two ports of the same direction");
                // Always from the output to the input.
                if (!new_nodes[a]->io[pa].is_out)
                {
                    // Ids and node indices are swapped together, so that `a` is the output's node,
                    // as wouldCloseCycle expects.
                    std::swap(l.start, l.end);
                    std::swap(a, b);
                }
                // Checked against the links accepted so far: of 0 -> 1, 1 -> 2 and 2 -> 0 the
                // third is refused. A link from a node to itself is caught here too.
                if (wouldCloseCycle(new_nodes, new_links, a, b))
                    throw TESSARY_ERROR("it closes a cycle through node " + std::to_string(new_nodes[a]->id));
                new_links.push_back(l);
            }
            catch (std::exception &e)
            {
                throw TESSARY_ERROR("Error adding link : " + excerpt(entry) + " : " + reasonOf(e));
            }
        }

        // Locked only for the swap, so building the nodes does not hold up the editor. A run in
        // progress carries on with its own copy of the old lists.
        std::lock_guard<std::mutex> lock(flow_mtx);
        nodes = std::move(new_nodes);
        links = std::move(new_links);
        // Called inside the lock, so that render(), which draws under it, cannot meet the new
        // nodes before the editor has been told.
        editor.graphOpened();
    }

    // getJSON has released flow_mtx before the file is written, so a slow disk does not stall the
    // editor.
    void saveProcessingFlowgraphFile(Flowgraph &graph, const std::string &path) { saveCborFile(path, nlohmann::ordered_json(graph.getJSON())); }

    void loadProcessingFlowgraphCBOR(Flowgraph &graph, const uint8_t *data, size_t size)
    {
        nlohmann::json document;
        try
        {
            document = parseFlowgraphDocument(data, size, "flowgraph");
        }
        catch (std::exception &e)
        {
            throw TESSARY_ERROR(std::string("Not a processing flowgraph file : ") + reasonOf(e));
        }
        // Outside the try, so errors about a document that did decode pass on without the prefix
        // above.
        graph.setJSON(std::move(document));
    }

    void loadProcessingFlowgraphFile(Flowgraph &graph, const std::string &path)
    {
        // Failures to open or read name the file themselves.
        nlohmann::json document;
        try
        {
            document = loadFlowgraphDocument(path);
        }
        catch (nlohmann::json::exception &e)
        {
            // Only decoding errors are caught here and given the path; other exceptions pass
            // through unchanged.
            throw TESSARY_ERROR("Not a processing flowgraph file : " + path + " : " + e.what());
        }
        try
        {
            // setJSON knows only the document, so its errors get the path added below.
            graph.setJSON(std::move(document));
        }
        catch (std::exception &e)
        {
            throw TESSARY_ERROR(path + " : " + reasonOf(e));
        }
    }
} // namespace corvane
