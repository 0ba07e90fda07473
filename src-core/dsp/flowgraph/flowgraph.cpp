#include "dsp/flowgraph/flowgraph.h"

#include "core/logger.h"
#include "utils/json.h"
#include "utils/strings.h"
#include "dsp/flowgraph/blocks_count.h"
#include "dsp/flowgraph/node_int.h"

#include <muParser.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <new>
#include <set>

namespace corvane::ndsp::flowgraph
{
    Flowgraph::Flowgraph() = default;
    Flowgraph::~Flowgraph() = default;

    void Flowgraph::registerNodeType(std::string int_id, std::string menu_name,
                                     std::function<std::shared_ptr<NodeInternal>(const Flowgraph *)> factory)
    {
        node_internal_registry.emplace(int_id, NodeInternalReg{menu_name, factory});
    }

    namespace
    {
        // The lowest candidate from 0 up that used() does not claim.
        template <typename F>
        int lowestFree(F used, const char *exhausted)
        {
            for (int candidate = 0; candidate < INT_MAX; candidate++)
                if (!used(candidate))
                    return candidate;
            throw TESSARY_ERROR(exhausted);
        }

        // Ids are whole numbers that fit an int; anything else is refused, not wrapped.
        int readId(const nlohmann::json &v)
        {
            if (!v.is_number_integer())
                throw TESSARY_ERROR("id " + jsonText(v) + " is not an integer");
            if (v.is_number_unsigned() ? v.get<uint64_t>() > (uint64_t)INT_MAX : (v.get<int64_t>() < INT_MIN || v.get<int64_t>() > INT_MAX))
                throw TESSARY_ERROR("id " + jsonText(v) + " is out of range");
            return (int)v.get<int64_t>();
        }
    } // namespace

    int Flowgraph::getNewNodeID()
    {
        std::set<int> used;
        for (auto &n : nodes)
            used.insert(n->id);
        return lowestFree([&](int c) { return used.count(c) > 0; }, "No valid ID found for new node ID!");
    }

    int Flowgraph::getNewNodeIOID(std::vector<Node::InOut> *extra)
    {
        std::set<int> used;
        for (auto &n : nodes)
            for (auto &io : n->io)
                used.insert(io.id);
        if (extra)
            for (auto &io : *extra)
                used.insert(io.id);
        return lowestFree([&](int c) { return used.count(c) > 0; }, "No valid ID found for new node IO ID!");
    }

    int Flowgraph::getNewLinkID()
    {
        std::set<int> used;
        for (auto &l : links)
            used.insert(l.id);
        return lowestFree([&](int c) { return used.count(c) > 0; }, "No valid ID found for new link ID!");
    }

    Flowgraph::Node::Node(Flowgraph *f, int id, std::string int_id, std::shared_ptr<NodeInternal> internal)
        : flowgraph(f), id(id), title(internal->blk->block_id), int_id(std::move(int_id)), internal(std::move(internal))
    {
    }

    Flowgraph::Node::Node(Flowgraph *f, nlohmann::json node, std::shared_ptr<NodeInternal> body) : Node(f, node)
    {
        attach(std::move(body), node);
    }

    Flowgraph::Node::Node(Flowgraph *f, const nlohmann::json &node) : flowgraph(f)
    {
        id = readId(node.at("id"));
        int_id = node.at("int_id").get<std::string>();
        if (!node.at("io").is_array())
            throw TESSARY_ERROR("\"io\" is not an array");
        for (auto &p : node.at("io"))
        {
            InOut io;
            io.id = readId(p.at("id"));
            io.name = widgets::checkedName(p.at("name"), "port name");
            io.is_out = p.at("is_out").get<bool>();
            this->io.push_back(io);
        }
        if (node.contains("pos_x"))
            pos_x = widgets::checkedPosition(node["pos_x"], "pos_x");
        if (node.contains("pos_y"))
            pos_y = widgets::checkedPosition(node["pos_y"], "pos_y");
        if (node.contains("disabled"))
            disabled = node["disabled"].get<bool>();
        if (node.contains("vars"))
            vars = node["vars"].get<std::map<std::string, std::string>>();
        for (auto &[key, expression] : vars)
        {
            widgets::checkTextLength(key, widgets::MAX_NAME_BYTES, "variable name");
            widgets::checkTextLength(expression, widgets::MAX_SETTING_TEXT_BYTES, "expression of " + key);
        }
    }

    void Flowgraph::Node::attach(std::shared_ptr<NodeInternal> body, const nlohmann::json &node)
    {
        internal = std::move(body);
        title = internal->blk->block_id;
        if (node.contains("int_cfg"))
            internal->setP(node["int_cfg"]);
    }

    nlohmann::json Flowgraph::Node::getJSON()
    {
        nlohmann::json j;
        j["id"] = id;
        j["io"] = nlohmann::json::array();
        for (auto &p : io)
            j["io"].push_back({{"id", p.id}, {"name", p.name}, {"is_out", p.is_out}});
        j["int_id"] = int_id;
        j["int_cfg"] = internal->getP();
        j["pos_x"] = pos_x;
        j["pos_y"] = pos_y;
        j["disabled"] = disabled;
        j["vars"] = vars;
        return j;
    }

    void Flowgraph::Node::updateIO()
    {
        std::vector<InOut> old_in, old_out;
        for (auto &p : io)
            (p.is_out ? old_out : old_in).push_back(p);

        std::vector<InOut> fresh;
        auto rebuild = [&](const std::vector<BlockIO> &ports, std::vector<InOut> &old, bool is_out) {
            for (size_t i = 0; i < ports.size(); i++)
            {
                InOut p;
                p.id = i < old.size() ? old[i].id : -1;
                p.name = ports[i].name;
                p.is_out = is_out;
                p.type = ports[i].type;
                fresh.push_back(p);
            }
        };
        rebuild(internal->blk->get_inputs(), old_in, false);
        rebuild(internal->blk->get_outputs(), old_out, true);

        // New ports take the lowest ids no port (kept or new) of any node carries.
        io.clear();
        for (auto &p : fresh)
            if (p.id >= 0)
                io.push_back(p);
        std::vector<InOut> result;
        for (auto &p : fresh)
        {
            if (p.id < 0)
            {
                std::vector<InOut> taken = io;
                taken.insert(taken.end(), result.begin(), result.end());
                p.id = flowgraph->getNewNodeIOID(&taken);
            }
            result.push_back(p);
        }
        io = result;

        std::set<int> kept;
        for (auto &p : io)
            kept.insert(p.id);
        std::set<int> gone;
        for (auto &p : old_in)
            if (!kept.count(p.id))
                gone.insert(p.id);
        for (auto &p : old_out)
            if (!kept.count(p.id))
                gone.insert(p.id);
        auto &fl = flowgraph->links;
        fl.erase(std::remove_if(fl.begin(), fl.end(), [&](const Link &l) { return gone.count(l.start) || gone.count(l.end); }), fl.end());
    }

    std::shared_ptr<Flowgraph::Node> Flowgraph::addNode(std::string int_id, std::shared_ptr<NodeInternal> internal)
    {
        auto node = std::make_shared<Node>(this, getNewNodeID(), int_id, internal);
        for (auto &in : internal->blk->get_inputs())
            node->io.push_back({getNewNodeIOID(&node->io), in.name, false, in.type});
        for (auto &out : internal->blk->get_outputs())
            node->io.push_back({getNewNodeIOID(&node->io), out.name, true, out.type});
        nodes.push_back(node);
        return node;
    }

    nlohmann::json Flowgraph::getJSON()
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        nlohmann::json doc;
        for (auto &n : nodes)
        {
            if (!doc["nodes"].is_array())
                doc["nodes"] = nlohmann::json::array();
            auto &arr = doc["nodes"];
            while ((int)arr.size() <= n->id)
                arr.push_back(nullptr);
            arr[n->id] = n->getJSON();
        }
        doc["links"] = nlohmann::json::array();
        for (auto &l : links)
            doc["links"].push_back({{"id", l.id}, {"start", l.start}, {"end", l.end}});
        doc["vars"] = nlohmann::json::object();
        for (auto &[name, value] : vars)
            doc["vars"][name] = value;
        return doc;
    }

    namespace
    {
        using Node = Flowgraph::Node;
        using Link = Flowgraph::Link;

        // The ports of the nodes loaded so far: their ids are unique across the flowgraph.
        struct LoadedPorts
        {
            std::set<int> ids;
            std::map<int, bool> is_out;
        };

        // The links kept so far.
        struct KeptLinks
        {
            std::set<int> ids;
            std::set<std::pair<int, int>> joined;
            std::set<int> linked_inputs;
            size_t dropped = 0;
        };

        // What the blocks of a flowgraph take together, as their nodes report it: all that
        // each holds, and on top the most that any one takes for a moment.
        struct BlocksTotal
        {
            size_t held = 0;
            size_t passing = 0;

            void add(const BlockMemory &share)
            {
                held = addBytes(held, share.held);
                passing = std::max(passing, share.passing);
            }
            size_t bytes() const { return addBytes(held, passing); }
            bool fits() const { return bytes() <= Flowgraph::MAX_BLOCKS_BYTES; }
        };

        // "node 3 (rational_resampler_cc) alone takes 3700 MB for its "decimation"".
        std::string nodeShare(int id, const std::string &type, const BlockMemory &share)
        {
            std::string text = "node " + std::to_string(id) + " (" + type + ") alone takes " + megabytes(share.peak());
            if (!share.setting.empty())
                text += " for its \"" + share.setting + "\"";
            return text;
        }

        // "graph lists nodes whose blocks take more than the 768 MB a flowgraph's blocks may
        // take: its first 7 of 9 places take 839 MB; ".
        std::string listsTooMuch(const std::string &source, size_t places, size_t of, size_t bytes)
        {
            return source + " lists nodes whose blocks take more than " + blocksBound() + ": its first " + std::to_string(places) + " of " + std::to_string(of) +
                   " places take " + megabytes(bytes) + "; ";
        }

        // What the blocks of a document being loaded take, as their nodes report it. Each
        // node's share is counted from its settings before they are applied, so a document
        // asking for more than the bound is refused before the block grows to it.
        struct BlocksBudget
        {
            const std::string &source;
            size_t places;
            BlocksTotal taken;

            // Adds what the node at `index` takes; throws, naming the source and the node,
            // past the bound.
            void take(size_t index, const std::string &type, const BlockMemory &share)
            {
                BlocksTotal with = taken;
                with.add(share);
                if (!with.fits())
                    throw TESSARY_ERROR(listsTooMuch(source, index + 1, places, with.bytes()) + nodeShare((int)index, type, share));
                taken = with;
            }
            // A refused node's block goes with it (what it took for a moment stays counted).
            void give_back(const BlockMemory &share) { taken.held -= std::min(taken.held, share.held); }
        };

        // A node has the ports its block has, its k-th input port standing for the block's k-th
        // input (and so for outputs): the ports a document lists beyond them stand for
        // nothing, and are dropped, said once for the node. Links to them go with them.
        void keepBlockPorts(Node &node, size_t index)
        {
            const size_t inputs = node.internal->blk->get_inputs().size(), outputs = node.internal->blk->get_outputs().size();
            size_t listed_inputs = 0, listed_outputs = 0;
            std::vector<Node::InOut> kept;
            for (auto &p : node.io)
                if ((p.is_out ? listed_outputs++ < outputs : listed_inputs++ < inputs))
                    kept.push_back(p);
            if (kept.size() == node.io.size())
                return;
            logger->error("Node %d (%s) lists %d input and %d output ports, its block has %d and %d: the others are dropped", (int)index,
                          node.int_id.c_str(), (int)listed_inputs, (int)listed_outputs, (int)inputs, (int)outputs);
            node.io = std::move(kept);
        }

        // Node `index` of a document, its ports added to `ports`; null (and the reason logged)
        // for an entry that is empty or cannot be loaded. A node of an unknown type stands in
        // as a missing node with its ports. What its block takes goes to `budget`, which
        // throws when the document's blocks would take more than they may.
        std::shared_ptr<Node> readNode(Flowgraph *flowgraph, nlohmann::json &element, size_t index, LoadedPorts &ports, BlocksBudget &budget)
        {
            if (element.is_null())
                return nullptr;
            if (!element.is_object() || !element.contains("int_id"))
            {
                logger->error("Node is missing int_id!");
                return nullptr;
            }
            if (!element["int_id"].is_string())
            {
                logger->error("Node at index %d has an int_id that is not a string!", (int)index);
                return nullptr;
            }
            // Every message about the node names its type: one longer than any is refused
            // before it is copied or said whole.
            std::string type_id;
            try
            {
                type_id = widgets::checkedName(element["int_id"], "its type id");
            }
            catch (std::exception &e)
            {
                logger->error("Error adding node with ID : %s, Error : %s", shownText(element["int_id"].get_ref<const std::string &>(), widgets::QUOTED_TEXT_BYTES, 1).c_str(),
                              e.what());
                return nullptr;
            }

            // The document keeps node i at index i; anything else could not be saved again
            // (a huge id would also make saving allocate that many places).
            if (!element.contains("id") || !element["id"].is_number_integer() || element["id"].get<int64_t>() != (int64_t)index)
            {
                logger->error("Error adding node with ID : %s, Error : %s", type_id.c_str(),
                              ("its \"id\" must be its place " + std::to_string(index) + " in the node list").c_str());
                return nullptr;
            }

            // A node of an unknown type stands in as a missing node with the ports it lists.
            auto reg = flowgraph->node_internal_registry.find(type_id);
            const bool known = reg != flowgraph->node_internal_registry.end();
            if (!known)
                logger->error("Could not find node with ID : %s", type_id.c_str());
            const char *refused = known ? "Error adding node with ID : %s, Error : %s" : "Error adding missing node with ID : %s, Error : %s";

            // Everything the document says besides the block's settings is checked before the
            // block is built: a block may take megabytes, and a refused node should cost none.
            std::shared_ptr<Node> node;
            try
            {
                if (element.contains("io") && element["io"].is_array() && element["io"].size() > Flowgraph::MAX_NODE_PORTS)
                    throw TESSARY_ERROR("it lists " + std::to_string(element["io"].size()) + " ports, more than the " +
                                        std::to_string(Flowgraph::MAX_NODE_PORTS) + " a node may have");
                node = std::make_shared<Node>(flowgraph, element);
                // A missing node's settings are kept as they were and never shown.
                if (known && element.contains("int_cfg"))
                    widgets::checkSettingTexts(element["int_cfg"], "a text of its settings");
            }
            catch (std::exception &e)
            {
                logger->error(refused, type_id.c_str(), e.what());
                return nullptr;
            }

            // Port ids identify ports across the whole flowgraph.
            std::string bad_port;
            std::set<int> own;
            for (auto &p : node->io)
                if (p.id < 0 || ports.ids.count(p.id) || !own.insert(p.id).second)
                    bad_port = std::to_string(p.id);
            if (!bad_port.empty())
            {
                logger->error("Error adding node with ID : %s, Error : %s", type_id.c_str(),
                              ("port id " + bad_port + " is negative or already used").c_str());
                return nullptr;
            }

            std::shared_ptr<NodeInternal> body;
            try
            {
                if (known)
                    body = reg->second.factory(flowgraph);
                else
                {
                    int nins = 0, nouts = 0;
                    for (auto &p : node->io)
                        (p.is_out ? nouts : nins)++;
                    body = std::make_shared<NodeMissing>(flowgraph, std::make_shared<DummyBlock>(nins, nouts));
                }
                if (!body)
                    throw TESSARY_ERROR("the node type made no node");
            }
            catch (std::exception &e)
            {
                logger->error(refused, type_id.c_str(), e.what());
                return nullptr;
            }

            // A node is made with its type's defaults, which take little; its settings may ask
            // for far more, and are counted before they are applied: here as the node alone
            // would run, and with the sizes its producers give its buffers once the links are
            // read.
            static const nlohmann::json no_settings;
            BlockMemory share = body->memory(element.contains("int_cfg") ? element["int_cfg"] : no_settings);
            if (!known)
                share.held = addBytes(share.held, node->io.size() * Flowgraph::MISSING_NODE_PORT_BYTES);
            budget.take(index, type_id, share);

            try
            {
                node->attach(body, element);
            }
            catch (std::bad_alloc &)
            {
                budget.give_back(share);
                logger->error(refused, type_id.c_str(), "there is not enough memory for the block its settings ask for");
                return nullptr;
            }
            catch (std::exception &e)
            {
                budget.give_back(share);
                logger->error(refused, type_id.c_str(), e.what());
                return nullptr;
            }

            keepBlockPorts(*node, index);
            for (auto &p : node->io)
            {
                ports.ids.insert(p.id);
                ports.is_out[p.id] = p.is_out;
            }
            return node;
        }

        // Reads link `l` into `link`; false (and the reason logged) for one that cannot be kept.
        bool readLink(const nlohmann::json &l, Link &link, LoadedPorts &ports, KeptLinks &state)
        {
            try
            {
                link = {readId(l.at("id")), readId(l.at("start")), readId(l.at("end"))};
            }
            catch (std::exception &e)
            {
                if (++state.dropped <= Flowgraph::DROPPED_LINKS_SAID)
                    logger->error("Error reading link : %s", e.what());
                return false;
            }
            std::string why;
            if (!ports.ids.count(link.start) || !ports.ids.count(link.end))
                why = "a port it joins does not exist";
            else if (state.ids.count(link.id))
                why = "its id is already used";
            else if (state.joined.count({std::min(link.start, link.end), std::max(link.start, link.end)}))
                why = "the same ports are already linked";
            else if ((!ports.is_out[link.start] && state.linked_inputs.count(link.start)) || (!ports.is_out[link.end] && state.linked_inputs.count(link.end)))
                why = "an input it joins is already linked";
            if (!why.empty())
            {
                if (++state.dropped <= Flowgraph::DROPPED_LINKS_SAID)
                    logger->error("Dropped link %d (%d -> %d) : %s", link.id, link.start, link.end, why.c_str());
                return false;
            }
            state.ids.insert(link.id);
            state.joined.insert({std::min(link.start, link.end), std::max(link.start, link.end)});
            for (int p : {link.start, link.end})
                if (!ports.is_out[p])
                    state.linked_inputs.insert(p);
            return true;
        }

        // Port types come from the blocks, by position among inputs and among outputs.
        void typePorts(std::vector<std::shared_ptr<Node>> &nodes)
        {
            for (auto &n : nodes)
            {
                auto ins = n->internal->blk->get_inputs();
                auto outs = n->internal->blk->get_outputs();
                size_t ni = 0, no = 0;
                for (auto &p : n->io)
                {
                    auto &list = p.is_out ? outs : ins;
                    size_t &counter = p.is_out ? no : ni;
                    if (counter < list.size())
                        p.type = list[counter].type;
                    counter++;
                }
            }
        }
    } // namespace

    void Flowgraph::setJSON(nlohmann::json doc, const std::string &source)
    {
        std::lock_guard<std::mutex> lock(flow_mtx);

        // Everything is read into new collections and swapped in only at the end, so a file
        // that turns out to be unusable leaves the open flowgraph untouched.
        if (!doc.is_object())
            throw TESSARY_ERROR("Flowgraph document is not a JSON object!");
        std::map<std::string, double> new_vars = vars;
        if (doc.contains("vars"))
        {
            new_vars = doc["vars"].get<std::map<std::string, double>>();
            // Said once for the document, however many it drops: the first, and their count.
            size_t dropped = 0;
            std::string first;
            std::erase_if(new_vars, [&](const auto &var) {
                try
                {
                    widgets::checkTextLength(var.first, widgets::MAX_NAME_BYTES, "variable name");
                    return false;
                }
                catch (std::exception &e)
                {
                    if (dropped++ == 0)
                        first = e.what();
                    return true;
                }
            });
            if (dropped == 1)
                logger->error("Dropped a variable of %s : %s", source.c_str(), first.c_str());
            else if (dropped > 1)
                logger->error("Dropped %zu variables of %s, the first as its %s", dropped, source.c_str(), first.c_str());
        }
        if (!doc.contains("links"))
            throw TESSARY_ERROR("Flowgraph document has no links!");
        if (!doc["links"].is_array())
            throw TESSARY_ERROR("Flowgraph links are not an array!");
        if (doc.contains("nodes") && !doc["nodes"].is_array() && !doc["nodes"].is_null())
            throw TESSARY_ERROR("Flowgraph nodes are not an array!");

        // Node i sits at place i, so the places bound the ids as well as the nodes.
        nlohmann::json no_nodes = nlohmann::json::array();
        nlohmann::json &node_list = doc.contains("nodes") && doc["nodes"].is_array() ? doc["nodes"] : no_nodes;
        if (node_list.size() > MAX_NODES)
            throw TESSARY_ERROR(source + " lists " + std::to_string(node_list.size()) + " nodes, more than the " + std::to_string(MAX_NODES) +
                                " a flowgraph may hold");
        // Each variable costs every run an evaluation.
        if (new_vars.size() > MAX_VARIABLES)
            throw TESSARY_ERROR(source + " lists " + std::to_string(new_vars.size()) + " flowgraph variables, more than the " + std::to_string(MAX_VARIABLES) +
                                " a flowgraph may hold");
        size_t node_vars = 0;
        for (auto &element : node_list)
            if (element.is_object() && element.contains("vars") && element["vars"].is_object())
                node_vars += element["vars"].size();
        if (node_vars > MAX_NODE_VARIABLES)
            throw TESSARY_ERROR(source + " lists " + std::to_string(node_vars) + " node variables, more than the " + std::to_string(MAX_NODE_VARIABLES) +
                                " a flowgraph may hold");

        std::vector<std::shared_ptr<Node>> new_nodes;
        LoadedPorts ports;
        BlocksBudget budget{source, node_list.size()};
        for (size_t index = 0; index < node_list.size(); index++)
        {
            auto node = readNode(this, node_list[index], index, ports, budget);
            if (node)
                new_nodes.push_back(node);
        }

        // Links: kept when both ends are loaded ports. A repeated link id, a repeated link and
        // a second link into one input would leave a stream without a reader, so they go.
        std::vector<Link> new_links;
        KeptLinks kept;
        for (auto &l : doc["links"])
        {
            Link link;
            if (readLink(l, link, ports, kept))
                new_links.push_back(link);
        }
        if (kept.dropped > DROPPED_LINKS_SAID)
            logger->error("Dropped %zu more links of %s that could not be kept", kept.dropped - DROPPED_LINKS_SAID, source.c_str());

        typePorts(new_nodes);

        // The streams a run would make between the blocks, each link's buffers at the size
        // their producer gives them.
        BlocksCount streams(*this, new_nodes, new_links);
        const BlocksCount::Total total = streams.count();
        if (!total.fits())
            throw TESSARY_ERROR(listsTooMuch(source, node_list.size(), node_list.size(), total.bytes()) + streams.largestShare(total));

        vars = std::move(new_vars);
        nodes = std::move(new_nodes);
        links = std::move(new_links);
        editor.graphOpened();
    }

    void Flowgraph::updateVars() { applyVars(); }

    namespace
    {
        // One node's variables, evaluated.
        struct NodeResults
        {
            std::shared_ptr<Node> node;
            size_t index;
            nlohmann::json values = nlohmann::json::object();
        };

        // Whether a running block refuses to change `key` (a splitter's outputs would be
        // replaced while consumers wait on them).
        bool fixedWhileRunning(Block &block, const std::string &key)
        {
            nlohmann::ordered_json list = block.get_cfg_list();
            return list.is_object() && list.contains(key) && list[key].is_object() && list[key].contains("disable") && list[key]["disable"].is_boolean() &&
                   list[key]["disable"].get<bool>();
        }
    } // namespace

    std::string Flowgraph::applyVars()
    {
        // What the pass reads of the model is copied under the lock the window draws under;
        // the expressions are evaluated apart from it.
        std::map<std::string, double> constants;
        std::vector<std::pair<NodeResults, std::map<std::string, std::string>>> asked;
        {
            std::lock_guard<std::mutex> lock(flow_mtx);
            constants = vars;
            for (size_t i = 0; i < nodes.size(); i++)
                if (!nodes[i]->vars.empty())
                    asked.push_back({NodeResults{nodes[i], i}, nodes[i]->vars});
        }
        if (asked.empty())
            return "";

        // One parser for every expression, the variables defined once: defining them all anew
        // for each expression made the pass grow with their product. A name the parser refuses
        // fails every expression, as each would have met it.
        mu::Parser parser;
        std::string constants_refused;
        try
        {
            // The library's own _pi stops after 12 digits; settings computed from it (2*_pi
            // for a full turn) must be exact to double precision.
            parser.DefineConst("_pi", 3.14159265358979323846);
            for (auto &[name, value] : constants)
                parser.DefineConst(name, value);
        }
        catch (mu::ParserError &e)
        {
            constants_refused = e.GetMsg();
        }
        for (auto &[results, expressions] : asked)
        {
            if (stop_requested)
                return "";
            for (auto &[key, expression] : expressions)
            {
                try
                {
                    parser.SetExpr(expression);
                    if (!constants_refused.empty())
                    {
                        logger->error("Error parsing expression for %s (%s)!", key.c_str(), constants_refused.c_str());
                        continue;
                    }
                    int count = 0;
                    double *values = parser.Eval(count);
                    if (count != 1)
                        logger->error("Error parsing expression for %s!", key.c_str());
                    else if (!std::isfinite(values[0]))
                        logger->error("Error parsing expression for %s (%s)!", key.c_str(), "the result is not a finite number");
                    else
                        results.values[key] = values[0];
                }
                catch (mu::ParserError &e)
                {
                    logger->error("Error parsing expression for %s (%s)!", key.c_str(), e.GetMsg().c_str());
                }
            }
        }

        // Each node's results are checked as the settings of a loaded node are, and applied
        // together, a node at a time under the lock. Nodes the results leave as they were
        // are not counted again.
        std::string first_refusal;
        auto refuse = [&](const std::shared_ptr<Node> &node, const std::string &key, const std::string &why) {
            const std::string text = settingRefused(*node, key, why);
            logger->error("%s", text.c_str());
            if (first_refusal.empty())
                first_refusal = text;
        };
        std::unique_ptr<BlocksCount> blocks;
        for (auto &[results, expressions] : asked)
        {
            if (stop_requested)
                break;
            std::lock_guard<std::mutex> lock(flow_mtx);
            // The model may have changed since it was read (a document loaded meanwhile):
            // results go only to a node still in place.
            if (results.index >= nodes.size() || nodes[results.index] != results.node)
                continue;
            if (!blocks)
            {
                blocks = std::make_unique<BlocksCount>(*this, nodes, links);
                blocks->count();
                blocks->keep();
            }
            Node &node = *results.node;
            nlohmann::json cfg = nlohmann::json::object();
            for (auto &[key, value] : results.values.items())
            {
                if (fixedWhileRunning(*node.internal->blk, key))
                    logger->error("Error setting %s of %s : it cannot change while the block runs!", key.c_str(), node.title.c_str());
                else
                    cfg[key] = value;
            }
            if (cfg.empty())
                continue;
            // Together when they fit; else one at a time, so that each refusal names its key.
            auto apply = [&](const nlohmann::json &group, const BlocksCount::Total &total) {
                if (!total.fits())
                {
                    std::string key;
                    const std::string why = blocks->refusal(results.index, group, total, key);
                    refuse(results.node, key, why);
                    return;
                }
                try
                {
                    node.internal->setP(group);
                }
                catch (std::bad_alloc &)
                {
                    refuse(results.node, group.begin().key(), "there is not enough memory for the block it asks for");
                }
                blocks->count(results.index);
                blocks->keep();
            };
            const BlocksCount::Total together = blocks->count(results.index, cfg);
            if (together.fits())
                apply(cfg, together);
            else
                for (auto &[key, value] : cfg.items())
                {
                    const nlohmann::json one{{key, value}};
                    apply(one, blocks->count(results.index, one));
                }
        }
        return first_refusal;
    }

    size_t Flowgraph::blocksBytes()
    {
        std::lock_guard<std::mutex> lock(flow_mtx);
        return BlocksCount(*this, nodes, links).count().bytes();
    }

    int Flowgraph::runStreamDepth(double buffer_bytes)
    {
        if (!(buffer_bytes > 0))
            return RUN_STREAM_DEPTH;
        const double fitting = std::floor((double)RUN_STREAM_BYTES / buffer_bytes);
        return (int)std::clamp(fitting, (double)MIN_RUN_STREAM_DEPTH, (double)RUN_STREAM_DEPTH);
    }

    size_t Flowgraph::runStreamBytes(double buffer_bytes) { return wholeBytes(buffer_bytes * runStreamDepth(buffer_bytes)); }

    std::string Flowgraph::getLastError()
    {
        std::lock_guard<std::mutex> lock(error_mtx);
        return last_error;
    }

    bool Flowgraph::hasError()
    {
        std::lock_guard<std::mutex> lock(error_mtx);
        return !last_error.empty();
    }

    void Flowgraph::setLastError(const std::string &text)
    {
        std::lock_guard<std::mutex> lock(error_mtx);
        last_error = text;
    }

    void saveFlowgraphFile(Flowgraph &fg, const std::string &path) { saveCborFile(path, nlohmann::ordered_json(fg.getJSON())); }

    namespace
    {
        // Bytes that are no CBOR document are no flowgraph file; a file that cannot be read,
        // or is held past its bounds, says so in its own words.
        template <typename Read>
        nlohmann::json readFlowgraphDocument(Read &&read)
        {
            try
            {
                return read();
            }
            catch (nlohmann::json::exception &e)
            {
                throw TESSARY_ERROR(std::string("Not a flowgraph file : ") + e.what());
            }
        }
    } // namespace

    void loadFlowgraphCBOR(Flowgraph &fg, const uint8_t *data, size_t size)
    {
        fg.setJSON(readFlowgraphDocument([&] { return parseFlowgraphDocument(data, size, "flowgraph file"); }));
    }

    void loadFlowgraphFile(Flowgraph &fg, const std::string &path)
    {
        fg.setJSON(readFlowgraphDocument([&] { return loadFlowgraphDocument(path); }), path);
    }
} // namespace corvane::ndsp::flowgraph
