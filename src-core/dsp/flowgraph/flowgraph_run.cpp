#include "dsp/flowgraph/flowgraph.h"

#include "core/logger.h"
#include "dsp/flowgraph/blocks_count.h"
#include "dsp/flowgraph/node_int.h"
#include "dsp/path/splitter.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>
#include <thread>

namespace corvane::ndsp::flowgraph
{
    namespace
    {
        std::shared_ptr<Block> makeSplitter(BlockIOType type)
        {
            switch (type)
            {
            case COMPLEX:
                return std::make_shared<SplitterBlock<complex_t>>();
            case FLOAT:
                return std::make_shared<SplitterBlock<float>>();
            case INT16:
                return std::make_shared<SplitterBlock<short>>();
            case INT8:
                return std::make_shared<SplitterBlock<signed char>>();
            case UINT8:
                return std::make_shared<SplitterBlock<unsigned char>>();
            }
            throw TESSARY_ERROR("Unsupported splitter block IO type");
        }

        struct InputH
        {
            std::shared_ptr<Block> blk;
            int index;
        };

        // Asks every source among `blocks` to stop, each on a thread of its own, and waits for
        // them all. Together: a chain of blocks counts as a source, and its stop waits for its
        // feed's end, which only a later source's stop may bring.
        void stopSources(const std::vector<std::shared_ptr<Block>> &blocks)
        {
            // Every block is asked first: those between the sources and the sinks end once
            // the buffer in hand is done, without draining what is in flight (a throttle
            // waiting for a buffer's slot would hold its source's stop as long).
            for (auto &blk : blocks)
                blk->request_stop();

            std::vector<std::thread> threads;
            try
            {
                for (auto &blk : blocks)
                {
                    if (!blk->is_async())
                        continue;
                    threads.emplace_back([blk]() {
                        logger->trace("Stopping source %s", blk->block_id.c_str());
                        blk->stop(true, false);
                        logger->trace("Stopped source %s", blk->block_id.c_str());
                    });
                }
            }
            catch (std::exception &e)
            {
                logger->error("Error running flowgraph : %s", e.what());
            }
            // Threads already started are joined whatever happened to the others.
            for (auto &t : threads)
                t.join();
        }

        // Ends blocks of a run whose set-up failed, or was stopped, after some of them were started: blocks
        // that never started stand in for themselves (their inputs are let go, their outputs
        // ended), started sources are asked to stop, and then every started block is joined.
        void windDown(const std::vector<std::shared_ptr<Block>> &started, const std::vector<std::shared_ptr<Block>> &all)
        {
            std::set<Block *> running;
            for (auto &b : started)
                running.insert(b.get());
            for (auto &b : all)
                if (!running.count(b.get()))
                    for (auto &in : b->get_inputs())
                        if (in.stream)
                            in.stream->reader_close();
            for (auto &b : all)
                if (!running.count(b.get()))
                    for (auto &out : b->get_outputs())
                        if (out.stream)
                            out.stream->send_terminator();
            stopSources(started);
            for (auto &b : started)
                b->stop(false, false);
        }

        using Node = Flowgraph::Node;
        using Link = Flowgraph::Link;

        // Connection pass: one stream per link, a splitter behind every output that feeds
        // several inputs, each stream as deep as `blocks` found for the output's buffers.
        // Returns the splitters; connected_inputs gets each input port fed, once per output
        // feeding it.
        std::vector<std::shared_ptr<Block>> connectStreams(const std::vector<std::shared_ptr<Node>> &enabled, const std::vector<Link> &run_links,
                                                           const BlocksCount &blocks, std::vector<int> &connected_inputs)
        {
            std::vector<std::shared_ptr<Block>> splitters;
            for (size_t n = 0; n < enabled.size(); n++)
            {
                auto &node = enabled[n];
                if (node->internal->is_errored())
                    throw TESSARY_ERROR("A node has an error. Abort.");
                auto &blk = node->internal->blk;

                for (int i = 0; i < (int)blk->get_outputs().size(); i++)
                {
                    int port = -1, seen = 0;
                    std::string port_name;
                    for (auto &io : node->io)
                        if (io.is_out && seen++ == i)
                        {
                            port = io.id;
                            port_name = io.name;
                            break;
                        }

                    std::vector<InputH> consumers;
                    auto collect = [&](int input_port) {
                        for (auto &other : enabled)
                        {
                            int index = 0;
                            for (auto &io : other->io)
                            {
                                if (io.is_out)
                                    continue;
                                if (io.id == input_port)
                                {
                                    consumers.push_back({other->internal->blk, index});
                                    connected_inputs.push_back(input_port);
                                }
                                index++;
                            }
                        }
                    };
                    for (auto &link : run_links)
                    {
                        if (link.start == port)
                            collect(link.end);
                        if (link.end == port)
                            collect(link.start);
                    }

                    if (consumers.empty())
                        throw TESSARY_ERROR("Block (" + node->title + ") has unconnected output \"" + port_name + "\"!");
                    const int depth = blocks.depth(n, i);
                    if (consumers.size() == 1)
                    {
                        consumers[0].blk->set_input(blk->get_output(i, depth), consumers[0].index);
                    }
                    else
                    {
                        auto splitter = makeSplitter(blk->get_output(i, 0).type);
                        nlohmann::json cfg;
                        cfg["noutputs"] = (uint64_t)consumers.size();
                        splitter->set_cfg(cfg);
                        splitter->set_input(blk->get_output(i, depth), 0);
                        for (size_t j = 0; j < consumers.size(); j++)
                            consumers[j].blk->set_input(splitter->get_output(j, depth), consumers[j].index);
                        splitters.push_back(splitter);
                    }
                }
            }
            return splitters;
        }

        // Every input of an enabled node must be fed, and by exactly one output: a second
        // producer's stream would have no reader and stall it.
        void checkInputsFedOnce(const std::vector<std::shared_ptr<Node>> &enabled, const std::vector<int> &connected_inputs)
        {
            for (auto &node : enabled)
            {
                for (auto &io : node->io)
                {
                    if (io.is_out)
                        continue;
                    auto n = std::count(connected_inputs.begin(), connected_inputs.end(), io.id);
                    if (n == 0)
                        throw TESSARY_ERROR("Block (" + node->title + ") has unconnected input \"" + io.name + "\"!");
                    if (n > 1)
                        throw TESSARY_ERROR("Block (" + node->title + ") has an input fed by more than one output!");
                }
            }
        }

        // Start pass. Should a block refuse to run, those already started (in `started`) are
        // ended again by the caller before the error is reported, so the next run finds them
        // idle. A stop asked meanwhile ends the pass before the next block starts (a start may
        // build for seconds: a notch bank plans transforms of two million points), and the
        // caller winds down the blocks started; false then.
        bool startBlocks(const std::vector<std::shared_ptr<Node>> &enabled, const std::vector<std::shared_ptr<Block>> &splitters,
                         std::vector<std::shared_ptr<Block>> &started, const std::atomic<bool> &stop_requested)
        {
            for (auto &node : enabled)
            {
                if (stop_requested)
                    return false;
                auto &blk = node->internal->blk;
                blk->start();
                started.push_back(blk);
                if (!blk->block_error.empty())
                    throw TESSARY_ERROR("Block (" + node->title + ") : " + blk->block_error);
            }
            for (auto &s : splitters)
            {
                s->start();
                started.push_back(s);
            }
            return true;
        }

        // Waits for the run to end, every block joined in order.
        void waitForEnd(const std::vector<std::shared_ptr<Node>> &enabled, const std::vector<std::shared_ptr<Block>> &splitters, bool stop_requested)
        {
            // A stop asked for while the chain was being set up (each start clears the request
            // of the one before) reaches the blocks now.
            if (stop_requested)
            {
                std::vector<std::shared_ptr<Block>> blocks;
                for (auto &node : enabled)
                    blocks.push_back(node->internal->blk);
                stopSources(blocks);
            }

            for (auto &node : enabled)
                if (!node->internal->blk->is_async())
                    node->internal->blk->stop(false, false);
            for (auto &s : splitters)
                s->stop(false, false);
            for (auto &node : enabled)
                node->internal->blk->stop(false, false);
        }

        // A block that failed while running ended its part of the chain; the run as a whole
        // must not look successful.
        void throwWorkErrors(const std::vector<std::shared_ptr<Node>> &enabled)
        {
            for (auto &node : enabled)
            {
                std::string err = node->internal->blk->get_work_error();
                if (!err.empty())
                    throw TESSARY_ERROR("Block (" + node->title + ") : " + err);
            }
        }
    } // namespace

    namespace
    {
        // While a run goes, each block it runs checks the settings the editor gives it (its
        // whole-configuration set_cfg) against the running blocks, as a loaded node's are.
        struct RunningCheck
        {
            explicit RunningCheck(BlocksCount counted) : blocks(std::move(counted)) {}
            std::mutex mtx;
            BlocksCount blocks;
        };

        void checkSettingsWhileRunning(const std::vector<std::shared_ptr<Node>> &enabled, const std::shared_ptr<RunningCheck> &check)
        {
            for (size_t n = 0; n < enabled.size(); n++)
            {
                std::weak_ptr<Node> node = enabled[n];
                enabled[n]->internal->blk->set_settings_check([check, n, node](const nlohmann::json &settings) -> std::string {
                    auto held = node.lock();
                    if (!held)
                        return "";
                    std::lock_guard<std::mutex> lock(check->mtx);
                    const BlocksCount::Total total = check->blocks.count(n, settings);
                    if (total.fits())
                    {
                        // What the node is counted at from now on: the larger of its settings
                        // before and after, whichever of them it keeps.
                        check->blocks.keep();
                        return "";
                    }
                    std::string key;
                    const std::string why = check->blocks.refusal(n, settings, total, key);
                    return settingRefused(*held, key, why);
                });
            }
        }

        void endSettingsChecks(const std::vector<std::shared_ptr<Node>> &enabled)
        {
            for (auto &node : enabled)
                node->internal->blk->set_settings_check(nullptr);
        }
    } // namespace

    void Flowgraph::run()
    {
        is_running = true;
        stop_requested = false;
        setLastError("");

        std::vector<std::shared_ptr<Block>> splitters;
        std::vector<std::shared_ptr<Block>> started;
        std::vector<std::shared_ptr<Block>> all_blocks;
        std::vector<std::shared_ptr<Node>> run_nodes;
        std::vector<std::shared_ptr<Node>> enabled;
        std::vector<Link> run_links;

        try
        {
            // Nothing is built for a run whose blocks would take more than a flowgraph's may.
            if (std::string refused = applyVars(); !refused.empty())
                throw TESSARY_ERROR(refused);

            std::shared_ptr<RunningCheck> check;
            {
                std::lock_guard<std::mutex> lock(flow_mtx);
                run_nodes = nodes;
                run_links = links;
                for (auto &n : run_nodes)
                    if (!n->disabled)
                        enabled.push_back(n);
                // A stop during the variables' pass ends the run before any block is made.
                if (!stop_requested)
                {
                    // What the blocks take as the editor left them, with the streams this run
                    // makes between them: the depth of each is set here.
                    check = std::make_shared<RunningCheck>(BlocksCount(*this, enabled, run_links));
                    const BlocksCount::Total total = check->blocks.count();
                    if (!total.fits())
                        throw TESSARY_ERROR("The flowgraph's blocks would take " + megabytes(total.bytes()) + ", more than " + blocksBound() + "; " +
                                            check->blocks.largestShare(total));
                    check->blocks.keep();
                    check->blocks.fixDepths();
                    // A run takes the variables away from their windows; closed under the lock
                    // the drawing of those windows holds.
                    for (auto &n : enabled)
                        n->show_vars_window = false;
                }
            }

            if (check)
            {
                std::vector<int> connected_inputs;
                splitters = connectStreams(enabled, run_links, check->blocks, connected_inputs);
                checkInputsFedOnce(enabled, connected_inputs);

                for (auto &node : enabled)
                    all_blocks.push_back(node->internal->blk);
                all_blocks.insert(all_blocks.end(), splitters.begin(), splitters.end());

                checkSettingsWhileRunning(enabled, check);
                if (!startBlocks(enabled, splitters, started, stop_requested))
                {
                    windDown(started, all_blocks);
                    started.clear();
                }
                else
                {
                    {
                        std::lock_guard<std::mutex> lock(run_mtx);
                        run_blocks = all_blocks;
                    }
                    for (auto &node : enabled)
                        node->internal->upd_state();

                    waitForEnd(enabled, splitters, stop_requested);
                    started.clear();
                }

                for (auto &node : enabled)
                    node->internal->upd_state();

                throwWorkErrors(enabled);
            }
        }
        catch (std::exception &e)
        {
            logger->error("Error running flowgraph : %s", e.what());
            setLastError(e.what());
            if (!started.empty())
            {
                try
                {
                    windDown(started, all_blocks);
                }
                catch (std::exception &e2)
                {
                    logger->error("Error running flowgraph : %s", e2.what());
                }
            }
        }

        endSettingsChecks(enabled);
        {
            std::lock_guard<std::mutex> lock(run_mtx);
            run_blocks.clear();
        }
        splitters.clear();
        is_running = false;
    }

    void Flowgraph::stop()
    {
        stop_requested = true;
        std::vector<std::shared_ptr<Block>> blocks;
        if (is_running)
        {
            // The run's own blocks, once it has made them; before that the run ends by itself
            // on the request.
            std::lock_guard<std::mutex> lock(run_mtx);
            blocks = run_blocks;
        }
        else
        {
            std::lock_guard<std::mutex> lock(flow_mtx);
            for (auto &node : nodes)
                if (!node->disabled)
                    blocks.push_back(node->internal->blk);
        }
        stopSources(blocks);
    }
} // namespace corvane::ndsp::flowgraph
