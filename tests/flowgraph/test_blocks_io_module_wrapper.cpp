// A pipeline module run as a flowgraph block: bytes through the module and back in fixed
// chunks with nothing lost at the end, its settings, and the failures at start.

#include "dsp/legacy/module_wrapper.h"
#include "pipeline/module.h"
#include "pipeline/test_modules.h"
#include "support/error_text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

using namespace corvane::ndsp;

namespace
{
    void registerModules()
    {
        if (!corvane::pipeline::moduleExists(test_pipeline::ByteCopyModule::getID()))
            test_pipeline::registerTestModules(corvane::pipeline::modules_registry);
    }

    struct Output
    {
        std::vector<uint8_t> bytes;
        std::vector<uint32_t> sizes;
        int terminators = 0;
    };

    // Wraps the byte-copy module and drives it from the test thread: `buffers` input buffers
    // of `per_buffer` bytes (0, 1, 2, ... modulo 251), then a terminator of the given kind.
    class Wrapped
    {
    public:
        ModuleWrapperBlock block;
        std::shared_ptr<DSPStream> in = std::make_shared<DSPStream>(64);
        std::shared_ptr<DSPStream> out;

        Wrapped(nlohmann::json cfg, int outsize)
        {
            registerModules();
            block.set_cfg("module", test_pipeline::ByteCopyModule::getID());
            block.set_cfg("cfg", cfg);
            block.set_cfg("outsize", outsize);
            block.set_input({"in", INT8, in, nullptr}, 0);
            out = block.get_output(0, 64).stream;
        }

        std::vector<uint8_t> feed(int buffers, uint32_t per_buffer, DSPBufferType end)
        {
            std::vector<uint8_t> sent;
            for (int b = 0; b < buffers; b++)
            {
                DSPBuffer buf = in->alloc(per_buffer);
                for (uint32_t i = 0; i < per_buffer; i++)
                {
                    buf.samples<uint8_t>()[i] = (uint8_t)(sent.size() % 251);
                    sent.push_back(buf.samples<uint8_t>()[i]);
                }
                buf.type = SAMPLES;
                buf.max_size = buf.size = per_buffer;
                in->filled_queue.wait_enqueue(buf);
            }
            in->send_terminator(end);
            return sent;
        }

        // Everything on the output once the block has ended on its input terminator.
        Output collect()
        {
            EXPECT_TRUE(flowgraph_wait_done());
            Output o;
            DSPBuffer b;
            while (out->filled_queue.try_dequeue(b))
            {
                if (b.is_terminator())
                    o.terminators++;
                else
                {
                    EXPECT_EQ(o.terminators, 0) << "data after the terminator";
                    o.bytes.insert(o.bytes.end(), b.samples<uint8_t>(), b.samples<uint8_t>() + b.size);
                    o.sizes.push_back(b.size);
                    EXPECT_EQ(b.type, SAMPLES);
                }
                out->free_queue.wait_enqueue(b);
            }
            return o;
        }

    private:
        bool flowgraph_wait_done()
        {
            // stop() waits for the block thread, which ends after the terminator.
            block.stop();
            return !block.running();
        }
    };
} // namespace

// Every byte comes back in outsize chunks, the tail as one short last chunk before the
// terminator: the end of the input drains the module instead of cutting it off.
TEST(ModuleWrapper, BytesRoundTripWithTheTail)
{
    struct Case
    {
        int buffers;
        uint32_t per_buffer;
        int block_size, outsize;
    } cases[] = {
        {10, 777, 1000, 1024}, // 7770 bytes: seven full chunks and 602
        {3, 4096, 4096, 4096}, // whole chunks only
        {1, 5, 4096, 1024},    // less than one module block and one chunk
        {0, 0, 4096, 1024},    // nothing at all
    };
    for (const auto &c : cases)
    {
        Wrapped w({{"block_size", c.block_size}}, c.outsize);
        w.block.start();
        std::vector<uint8_t> sent = w.feed(c.buffers, c.per_buffer, TERMINATOR_PROPAGATE);
        Output o = w.collect();
        EXPECT_EQ(o.bytes, sent) << c.buffers << " x " << c.per_buffer;
        EXPECT_EQ(o.terminators, 1);
        for (size_t i = 0; i + 1 < o.sizes.size(); i++)
            EXPECT_EQ(o.sizes[i], (uint32_t)c.outsize);
    }
}

TEST(ModuleWrapper, QuietEndAndNoOutputSize)
{
    // A terminator that is not passed on ends the block without one on the output.
    Wrapped quiet({{"block_size", 512}}, 256);
    quiet.block.start();
    std::vector<uint8_t> sent = quiet.feed(2, 300, TERMINATOR_NO_PROPAGATE);
    Output o = quiet.collect();
    EXPECT_EQ(o.bytes, sent);
    EXPECT_EQ(o.terminators, 0);

    // outsize 0: nothing leaves, the block still ends and forwards the terminator.
    Wrapped none({{"block_size", 512}}, 0);
    none.block.start();
    none.feed(4, 1000, TERMINATOR_PROPAGATE);
    o = none.collect();
    EXPECT_TRUE(o.bytes.empty());
    EXPECT_EQ(o.terminators, 1);
}

// A module that gives up at once: its input is dropped, the block still ends at the terminator.
TEST(ModuleWrapper, ModuleThatEndsEarly)
{
    Wrapped w({{"fail", true}}, 64);
    w.block.start();
    w.feed(40, 100000, TERMINATOR_PROPAGATE); // more than the ring holds
    Output o = w.collect();
    EXPECT_TRUE(o.bytes.empty());
    EXPECT_EQ(o.terminators, 1);
}

TEST(ModuleWrapper, SettingsAndRuns)
{
    registerModules();
    ModuleWrapperBlock block;
    EXPECT_EQ(block.block_id, "module_wrapper");
    EXPECT_EQ(block.get_inputs()[0].type, INT8);
    EXPECT_EQ(block.get_outputs()[0].type, UINT8);
    EXPECT_FALSE(block.is_async());

    nlohmann::ordered_json list = block.get_cfg_list();
    std::vector<std::string> keys;
    for (auto &item : list.items())
    {
        keys.push_back(item.key());
        EXPECT_FALSE(item.value().contains("disable"));
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"module", "cfg", "outsize", "stat"}));
    EXPECT_EQ(list["stat"]["type"], "stat");
    EXPECT_EQ(block.get_cfg(), (nlohmann::json{{"module", ""}, {"cfg", nullptr}, {"outsize", 1024}, {"stat", nullptr}}));

    // Values and refusals.
    EXPECT_EQ(block.set_cfg("outsize", 2.9), 0);
    EXPECT_EQ(block.get_cfg("outsize"), 2);
    EXPECT_EQ(block.set_cfg("outsize", true), 0);
    EXPECT_EQ(block.get_cfg("outsize"), 1);
    EXPECT_THROW(block.set_cfg("outsize", "big"), nlohmann::json::type_error);
    for (nlohmann::json bad : {nlohmann::json(-1), nlohmann::json(1 << 30)})
    {
        EXPECT_NE(test_support::error_of([&] { block.set_cfg("outsize", bad); }).find("outsize must be between 0 and"), std::string::npos);
        EXPECT_EQ(block.get_cfg("outsize"), 1);
    }
    EXPECT_THROW(block.set_cfg("module", 5), nlohmann::json::type_error);
    EXPECT_EQ(block.get_cfg("module"), "");
    EXPECT_EQ(block.set_cfg("stat", 7), 0);
    EXPECT_EQ(test_support::error_of([&] { block.get_cfg("rate"); }), "rate");
    EXPECT_EQ(test_support::error_of([&] { block.set_cfg("rate", 1); }), "rate");

    // Start failures leave the block stopped and stoppable.
    auto in = std::make_shared<DSPStream>(8);
    block.set_input({"in", INT8, in, nullptr}, 0);
    auto out = block.get_output(0, 8).stream;
    EXPECT_EQ(test_support::error_of([&] { block.start(); }), "Could not find module ");
    EXPECT_FALSE(block.running());
    block.set_cfg("module", test_pipeline::SampleDemodModule::getID());
    EXPECT_NE(test_support::error_of([&] { block.start(); }).find("Module input type not supported!"), std::string::npos);
    EXPECT_FALSE(block.running());
    block.stop();

    // Two runs: each has its own module instance in a private directory.
    block.set_cfg("module", test_pipeline::ByteCopyModule::getID());
    block.set_cfg("outsize", 16);
    std::vector<std::shared_ptr<corvane::pipeline::ProcessingModule>> instances;
    for (int run = 0; run < 2; run++)
    {
        block.start();
        nlohmann::ordered_json running_list = block.get_cfg_list();
        for (auto &item : running_list.items())
            EXPECT_EQ(item.value().contains("disable"), item.key() != "stat") << item.key();
        instances.push_back(block.module);
        std::filesystem::path dir = std::filesystem::path(block.module->output_file_hint).parent_path();
        struct stat st;
        ASSERT_EQ(stat(dir.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
        EXPECT_EQ(st.st_uid, getuid());
        EXPECT_TRUE(block.get_cfg("stat").is_null()); // a byte stream has no progress

        in->send_terminator();
        block.stop();
        DSPBuffer b;
        ASSERT_TRUE(out->filled_queue.try_dequeue(b));
        EXPECT_TRUE(b.is_terminator());
        out->free_queue.wait_enqueue(b);
        EXPECT_FALSE(std::filesystem::exists(dir)) << "an empty private directory is removed";
    }
    EXPECT_NE(instances[0], instances[1]);
    block.stop(); // a second stop does nothing
}
