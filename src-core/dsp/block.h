#pragma once

#include "common/dsp/complex.h"
#include "core/exception.h"
#include "dsp/dsp_buffer.h"

#include <nlohmann/json_fwd.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvane::ndsp
{
    // Sample type of a port and of the stream connected to it. Error texts print the number.
    enum BlockIOType : int32_t
    {
        COMPLEX = 0, // complex_t
        FLOAT = 1,
        INT16 = 2,
        INT8 = 3,
        UINT8 = 4,
    };

    // Bytes per sample of a port type; 0 for a value outside the table.
    int getTypeSampleSize(BlockIOType type);

    // One port. Copies share the stream and the per-port state.
    struct BlockIO
    {
        std::string name;
        BlockIOType type = COMPLEX;
        std::shared_ptr<DSPStream> stream;
        std::shared_ptr<void> port_data; // per-output record of blocks that add outputs at run time
    };

    // One setting of a block, declared once: the editor's entry, its reading and its writing
    // all come from here (see dsp/block_settings.h for entries bound to members).
    struct BlockSetting
    {
        std::string key;
        std::string type; // the editor's kind: "float", "int", "bool", "string", "stat" (shown, not set) ...
        std::string name; // display name; empty: the key
        bool live = true;   // false: shown disabled while the block runs
        bool listed = true; // false: read and written, never shown in the editor
        std::function<bool()> present;                          // null: always offered
        std::function<void(nlohmann::ordered_json &)> describe; // more fields of the entry (choices, picker ...)
        std::function<nlohmann::json()> get;
        std::function<int(const nlohmann::json &)> set; // null: a write is accepted and ignored
        std::function<void()> changed;                  // after every accepted write

        BlockSetting &named(std::string display_name)
        {
            name = std::move(display_name);
            return *this;
        }
        BlockSetting &fixedWhileRunning()
        {
            live = false;
            return *this;
        }
        BlockSetting &unlisted()
        {
            listed = false;
            return *this;
        }
        BlockSetting &when(std::function<bool()> offered)
        {
            present = std::move(offered);
            return *this;
        }
        BlockSetting &then(std::function<void()> after_write)
        {
            changed = std::move(after_write);
            return *this;
        }
        BlockSetting &describedBy(std::function<void(nlohmann::ordered_json &)> fields)
        {
            describe = std::move(fields);
            return *this;
        }
    };

    // A "float" setting bound to an atomic member and written with the JSON library's own
    // conversion, for blocks defined in headers (dsp/block_settings.h binds any member).
    BlockSetting atomicFloatSetting(std::string key, std::atomic<float> &member);

    // Base of every flowgraph block: typed input and output ports joined by DSPStreams, and
    // one worker thread calling work() until it reports the block finished.
    //
    // Lifecycle: Idle --start()--> Running --work() returns true--> Ended --stop()--> Idle.
    // A block must be Idle when destroyed.
    class Block
    {
    public:
        std::string block_id;
        // Left by an init() that finds the block cannot run; read right after start().
        std::string block_error;

    protected:
        std::vector<BlockIO> inputs;
        std::vector<BlockIO> outputs;
        std::atomic<bool> is_running{false};
        std::mutex thread_mtx;
        std::thread block_thread;
        std::atomic<bool> stop_requested{false}; // proper stop asked of a source

        // The block's settings in the order the editor lists them.
        std::vector<BlockSetting> setting_table;
        // Held around every read and write of the table when set, for blocks whose thread
        // reads the bound members under it.
        std::mutex *setting_mutex = nullptr;

    public:
        Block(std::string id, std::vector<BlockIO> inputs, std::vector<BlockIO> outputs);
        virtual ~Block();
        Block(const Block &) = delete;
        Block &operator=(const Block &) = delete;

        virtual std::vector<BlockIO> get_inputs();
        virtual std::vector<BlockIO> get_outputs();
        // Connects input index to the stream of io, which must carry the input's sample type.
        virtual void set_input(BlockIO io, int index);
        // Output port index; a positive depth first gives it a new stream of that depth.
        virtual BlockIO get_output(int index, int depth);

        // One step of processing on the worker thread (as a rule one buffer per input); may
        // wait inside stream operations. True once the block has ended its outputs.
        virtual bool work() = 0;

        // A block without inputs produces at its own pace (a source).
        virtual bool is_async();

        // Settings: the list describing them (null: none), one value, and one change with a
        // result code (0 applied, 1 the list changed, 2 the ports changed, 3 not applied).
        // By default all three are served by setting_table, other keys by the two below.
        virtual nlohmann::ordered_json get_cfg_list();
        virtual nlohmann::json get_cfg(std::string key);
        virtual int set_cfg(std::string key, nlohmann::json value);

        // Keys outside the table; by default an error naming the key.
        virtual nlohmann::json get_other_cfg(const std::string &key);
        virtual int set_other_cfg(const std::string &key, const nlohmann::json &value);

        // Resets the running state; runs on the caller's thread inside start().
        virtual void init();
        virtual void start();
        // stop_proper asks a source to end its outputs; force ends the loop after the current
        // work() without a terminator. Waits until the worker thread has ended.
        virtual void stop(bool stop_proper = false, bool force = false);
        // Asks the block to end as soon as it can, without waiting for it: a source ends its
        // outputs; a block between sources and sinks ends its outputs once the buffer in hand
        // is done (a throttle stops waiting for its slot); a sink ends as its input ends. The
        // next start() clears it.
        void request_stop() { stop_requested = true; }

        // A check an owner puts in the way of set_cfg(json), the options editor's call: given
        // the settings asked, it says why they may not be taken (the call then applies none of
        // them, logs it and answers 3), or nothing. A flowgraph sets one on each block it runs,
        // for the run; null removes it.
        using SettingsCheck = std::function<std::string(const nlohmann::json &)>;
        void set_settings_check(SettingsCheck check);

        // Every setting at once (null for a block without settings).
        nlohmann::json get_cfg();
        // Applies every member; the largest code, 3 when any member was refused.
        int set_cfg(nlohmann::json cfg);
        // The same, except that an allocation that fails (std::bad_alloc) is not counted as a
        // refused value but leaves the call, the rest unapplied: for callers that then refuse
        // the whole node instead of keeping a block its settings reached only in part.
        int set_cfg_throwing_bad_alloc(nlohmann::json cfg);

        // Connects output out_index of other to input in_index of this block through a new
        // stream of depth descriptors.
        void link(Block *other, int out_index, int in_index, int depth);

        bool running() const { return is_running.load(); }
        // Text of the exception that ended work() on the worker thread, empty when none did.
        std::string get_work_error();

    protected:
        // The worker thread's body.
        void run();

        // For blocks whose every accepted setting redesigns something costly: set_cfg(json)
        // calls begin_settings() before its first member and end_settings() after its last,
        // so such a block may design once for the whole configuration. end_settings() answers
        // as set_cfg(key) does (3 or an exception: the design failed); `abandoned` when the
        // members were left for an allocation that failed, nothing to design then.
        virtual void begin_settings() {}
        virtual int end_settings(bool abandoned);

    private:
        std::mutex work_error_mtx;
        std::string work_error;
        std::mutex settings_check_mtx;
        std::shared_ptr<const SettingsCheck> settings_check;
        // Ends every output with a passed-on terminator, for a block that ends without its
        // input's end (a failure, a stop).
        void end_outputs();
        BlockSetting *find_setting(const std::string &key);
        int apply_cfg(const nlohmann::json &cfg, bool allocation_fails);
    };

    // Configuration-list helpers: add or update the entry of key (type, display name when
    // not empty, and the choices).
    void add_param_simple(nlohmann::ordered_json &list, std::string key, std::string type, std::string name = "");
    void add_param_list(nlohmann::ordered_json &list, std::string key, std::string type, nlohmann::json choices, std::string name = "");

    // A numeric setting read as a 32-bit integer the way the JSON library converts numbers (a
    // boolean is 0 or 1, a fraction is cut toward zero), except that values beyond the int
    // range saturate instead of wrapping. Any other JSON type throws the library's type error.
    int readIntSetting(const nlohmann::json &value);

    // Compact JSON text of a value for messages and display; bytes that are not UTF-8 (a
    // CBOR file may hold any) are replaced instead of making the conversion throw.
    std::string jsonText(const nlohmann::json &value);

    // Complex sample vectors as JSON: [{"imag": .., "real": ..}, ...].
    nlohmann::json complexVectorToJson(const std::vector<complex_t> &values);
    std::vector<complex_t> complexVectorFromJson(const nlohmann::json &values);

    // Output max_size for an input max_size and a size ratio, never smaller than the product:
    // it is computed both in single and double precision and the larger ceiling is taken, so
    // sizes above 2^24 samples cannot be rounded below what process() may write.
    inline uint32_t scaledBufferSize(uint32_t max_size, float ratio)
    {
        double d = std::ceil((double)max_size * (double)ratio);
        double f = std::ceil((float)max_size * ratio);
        double r = (f > d && f <= 4294967295.0) ? f : d;
        if (!(r > 0))
            return 0;
        if (r > 4294967295.0)
            throw std::length_error("buffer size out of range");
        return (uint32_t)r;
    }

    // One input, one output: subclasses supply process(), which turns one input buffer into
    // (at most ceil(max_size * output_ratio)) output samples and returns the count written.
    template <typename IN, typename OUT>
    class BlockSimple : public Block
    {
    public:
        float output_ratio = 1;

    private:
        HeldOutput held;

    public:
        BlockSimple(std::string id, std::vector<BlockIO> in, std::vector<BlockIO> out)
            : Block(id, in, out)
        {
        }

        virtual uint32_t process(IN *input, uint32_t count, OUT *output) = 0;

        bool work() override
        {
            DSPStream &in_stream = *inputs[0].stream;
            DSPStream &out_stream = *outputs[0].stream;
            DSPBuffer in;
            if (!held.next_input(in_stream, outputs[0].stream, in))
                return true;

            uint32_t out_max = scaledBufferSize(in.max_size, output_ratio);
            uint64_t bytes = (uint64_t)out_max * sizeof(OUT);
            DSPBuffer out = held.take(outputs[0].stream, bytes);

            uint32_t n;
            try
            {
                n = process(in.samples<IN>(), in.size, out.samples<OUT>());
            }
            catch (...)
            {
                // The block ends with this error; its two buffers must not be lost with it: the
                // input goes back to its stream, the output is kept for the block to free.
                held.hold(out, outputs[0].stream);
                in_stream.free_queue.wait_enqueue(in);
                throw;
            }
            if (n > 0)
            {
                out.type = SAMPLES;
                out.max_size = out_max;
                out.size = n;
                out_stream.filled_queue.wait_enqueue(out);
            }
            else
                held.hold(out, outputs[0].stream);
            in_stream.free_queue.wait_enqueue(in);
            return false;
        }
    };

    // NI inputs of IN and NO outputs of OUT, advancing in lockstep: one buffer from every
    // input per call. process() sets every out_counts entry; an output may carry 0 samples.
    template <typename IN, typename OUT, int NI, int NO>
    class BlockSimpleMulti : public Block
    {
    public:
        float output_ratios[NO];

    protected:
        IN *in_data[NI];
        uint32_t in_counts[NI];
        OUT *out_data[NO];
        uint32_t out_counts[NO];

    public:
        BlockSimpleMulti(std::string id, std::vector<BlockIO> in, std::vector<BlockIO> out)
            : Block(id, in, out)
        {
            for (int o = 0; o < NO; o++)
                output_ratios[o] = 1;
        }

        virtual void process(IN **in_data, uint32_t *in_counts, OUT **out_data, uint32_t *out_counts) = 0;

        bool work() override
        {
            DSPBuffer in_bufs[NI];
            uint32_t largest = 0;
            for (int i = 0; i < NI; i++)
            {
                inputs[i].stream->filled_queue.wait_dequeue(in_bufs[i]);
                if (in_bufs[i].is_terminator())
                {
                    if (in_bufs[i].type == TERMINATOR_PROPAGATE)
                        for (int o = 0; o < NO; o++)
                            outputs[o].stream->send_terminator();
                    // Every buffer taken in this call goes back, the terminator included.
                    for (int j = 0; j <= i; j++)
                        inputs[j].stream->free_queue.wait_enqueue(in_bufs[j]);
                    return true;
                }
                in_data[i] = static_cast<IN *>(in_bufs[i].data);
                in_counts[i] = in_bufs[i].size;
                largest = std::max(largest, in_bufs[i].max_size);
            }

            DSPBuffer out_bufs[NO];
            for (int o = 0; o < NO; o++)
            {
                uint32_t out_max = scaledBufferSize(largest, output_ratios[o]);
                out_bufs[o] = outputs[o].stream->alloc((uint64_t)out_max * sizeof(OUT));
                out_bufs[o].type = SAMPLES;
                out_bufs[o].max_size = out_max;
                out_data[o] = static_cast<OUT *>(out_bufs[o].data);
            }

            process(in_data, in_counts, out_data, out_counts);

            for (int o = 0; o < NO; o++)
            {
                out_bufs[o].size = out_counts[o];
                outputs[o].stream->filled_queue.wait_enqueue(out_bufs[o]);
            }
            for (int i = 0; i < NI; i++)
                inputs[i].stream->free_queue.wait_enqueue(in_bufs[i]);
            return false;
        }
    };
} // namespace corvane::ndsp
