#include "dsp/path/splitter.h"

#include "dsp/block_settings.h"
#include "dsp/take_input.h"

#include <cstring>
#include <type_traits>

namespace corvane::ndsp
{
    namespace
    {
        template <typename T>
        constexpr BlockIOType splitterPortType()
        {
            if constexpr (std::is_same_v<T, complex_t>)
                return COMPLEX;
            else if constexpr (std::is_same_v<T, float>)
                return FLOAT;
            else if constexpr (std::is_same_v<T, short>)
                return INT16;
            else if constexpr (std::is_same_v<T, signed char>)
                return INT8;
            else
                return UINT8;
        }

        // Only the complex splitter has an id of its own; the real and integer ones share the
        // float splitter's, as saved flowgraphs expect.
        template <typename T>
        std::string splitterId()
        {
            return std::is_same_v<T, complex_t> ? "splitter_cc" : "splitter_ff";
        }

        template <typename T>
        BlockIO makeOutput(std::string name, std::string id, bool forward_terminator)
        {
            BlockIO io;
            io.name = name;
            io.type = splitterPortType<T>();
            io.stream = std::make_shared<DSPStream>(4);
            auto info = std::make_shared<typename SplitterBlock<T>::IOInfo>();
            info->id = id;
            info->forward_terminator = forward_terminator;
            io.port_data = info;
            return io;
        }

        template <typename T>
        typename SplitterBlock<T>::IOInfo &infoOf(BlockIO &io)
        {
            return *static_cast<typename SplitterBlock<T>::IOInfo *>(io.port_data.get());
        }
    } // namespace

    template <typename T>
    SplitterBlock<T>::SplitterBlock()
        : Block(splitterId<T>(), {{"in", splitterPortType<T>(), nullptr, nullptr}}, {})
    {
        setting_table = {
            customSetting(
                "noutputs", "int", [this] { return noutputs; },
                [this](const nlohmann::json &value)
                {
                    std::lock_guard<std::mutex> lock(outputs_mtx);
                    int count = std::max(readIntSetting(value), 0);
                    // Every output owns a stream; a count from a damaged or hostile file must not
                    // exhaust memory.
                    if (count > max_outputs)
                        throw TESSARY_ERROR("Splitter output count " + std::to_string(count) + " is above " + std::to_string(max_outputs) + "!");
                    if (count != noutputs)
                    {
                        noutputs = count;
                        outputs.clear();
                        for (int j = 1; j <= noutputs; j++)
                            outputs.push_back(makeOutput<T>("out" + std::to_string(j), std::to_string(j), true));
                    }
                    return 2;
                })
                .fixedWhileRunning(),
        };
    }

    template <typename T>
    SplitterBlock<T>::~SplitterBlock() = default;

    template <typename T>
    void SplitterBlock<T>::init()
    {
    }

    template <typename T>
    BlockIO &SplitterBlock<T>::add_output(std::string id, bool forward_terminator)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        outputs.push_back(makeOutput<T>(id, id, forward_terminator));
        return outputs.back();
    }

    template <typename T>
    void SplitterBlock<T>::del_output(std::string id, bool send_terminator)
    {
        std::vector<std::shared_ptr<DSPStream>> gone;
        {
            std::unique_lock<std::mutex> lock(outputs_mtx);
            for (size_t i = 0; i < outputs.size();)
            {
                if (infoOf<T>(outputs[i]).id == id)
                {
                    if (outputs[i].stream)
                        gone.push_back(outputs[i].stream);
                    outputs.erase(outputs.begin() + i);
                }
                else
                    i++;
            }
            for (auto &stream : gone)
                flight.let_go(lock, *stream);
        }
        // The worker writes them no more: this thread is their producer now, and a consumer
        // slow to give a buffer back for the marker holds this call only.
        if (send_terminator)
            for (auto &stream : gone)
                stream->send_terminator();
    }

    template <typename T>
    BlockIO &SplitterBlock<T>::get_output_by_id(std::string id)
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        for (auto &out : outputs)
            if (infoOf<T>(out).id == id)
                return out;
        throw TESSARY_ERROR("Couldn't find splitter output with id " + id);
    }

    template <typename T>
    void SplitterBlock<T>::take_outputs()
    {
        std::lock_guard<std::mutex> lock(outputs_mtx);
        in_use.clear();
        for (auto &out : outputs)
            if (out.stream)
                in_use.push_back({out.stream, out.port_data});
    }

    template <typename T>
    bool SplitterBlock<T>::work()
    {
        DSPStream &in_stream = *inputs[0].stream;
        // The buffer waited for, and those already queued behind it: handing several on in a
        // row wakes a sleeping consumer once for all of them instead of once for each.
        DSPBuffer batch[MAX_BATCH];
        const int taken = takeWaiting(in_stream, batch, MAX_BATCH);
        const bool ends = batch[taken - 1].is_terminator();
        const int sample_buffers = ends ? taken - 1 : taken;

        // Copies are handed on together once made; only while free descriptors are at hand,
        // so a consumer is never kept waiting for one still held here. An output let go of
        // meanwhile gets no more of them.
        auto copy_batch = [&](DSPStream &stream)
        {
            DSPBuffer copies[MAX_BATCH];
            int held = 0;
            auto hand_on = [&] {
                for (int h = 0; h < held; h++)
                    stream.filled_queue.wait_enqueue(copies[h]);
                held = 0;
            };
            try
            {
                for (int b = 0; b < sample_buffers; b++)
                {
                    const DSPBuffer &in = batch[b];
                    const uint64_t bytes = (uint64_t)in.max_size * sizeof(T);
                    if (held > 0 && !stream.try_alloc(bytes, copies[held]))
                        hand_on();
                    if (held == 0 && !stream.alloc_unless_abandoned(bytes, copies[0]))
                        return;
                    DSPBuffer &copy = copies[held++];
                    if (in.size > 0)
                        std::memcpy(copy.data, in.data, (size_t)std::min(in.size, in.max_size) * sizeof(T));
                    copy.type = SAMPLES;
                    copy.max_size = in.max_size;
                    copy.size = std::min(in.size, in.max_size);
                }
            }
            catch (...)
            {
                hand_on(); // the copies made so far are complete: none goes missing
                throw;
            }
            hand_on();
        };

        if (sample_buffers > 0)
        {
            take_outputs();
            for (auto &out : in_use)
                writeOutput(outputs_mtx, flight, *out.stream, copy_batch);
        }
        for (int b = 0; b < sample_buffers; b++)
            in_stream.free_queue.wait_enqueue(batch[b]);

        if (ends)
        {
            DSPBuffer &in = batch[taken - 1];
            if (in.type == TERMINATOR_PROPAGATE)
            {
                take_outputs();
                for (auto &out : in_use)
                    if (static_cast<IOInfo *>(out.record.get())->forward_terminator)
                        endOutput(outputs_mtx, flight, *out.stream);
            }
            in_stream.free_queue.wait_enqueue(in);
        }
        in_use.clear(); // outputs removed meanwhile go with their last user
        return ends;
    }

    template class SplitterBlock<complex_t>;
    template class SplitterBlock<float>;
    template class SplitterBlock<short>;
    template class SplitterBlock<signed char>;
    template class SplitterBlock<unsigned char>;
} // namespace corvane::ndsp
