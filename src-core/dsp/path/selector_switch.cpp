#include "dsp/path/selector.h"
#include "dsp/block_settings.h"
#include "dsp/path/switch.h"

#include "dsp/utils/sample_type.h"

#include <thread>

namespace corvane::ndsp
{
    namespace
    {
        // A port count from a setting: negative counts as 0; more ports than a block can
        // sensibly route (each one a stream) is refused before anything changes.
        int readPortCount(const nlohmann::json &value, int max_ports)
        {
            int n = std::max(0, readIntSetting(value));
            if (n > max_ports)
                throw TESSARY_ERROR("Port count " + std::to_string(n) + " is above the limit of " + std::to_string(max_ports));
            return n;
        }

        template <typename T>
        std::vector<BlockIO> makePorts(std::string prefix, int n)
        {
            std::vector<BlockIO> ports;
            for (int i = 0; i < n; i++)
                ports.push_back({prefix + std::to_string(i + 1), sampleIOType<T>(), std::make_shared<DSPStream>(4), nullptr});
            return ports;
        }

        // The index in force for a requested one over `ports` ports.
        int effectiveIndex(int requested, size_t ports) { return requested >= 0 && (size_t)requested < ports ? requested : 0; }

        // The two settings of a block routing among a variable number of ports: count_key
        // rebuilds them (named port_prefix 1 ... N, result code 2: the ports changed) and
        // "active_id" chooses one. Both are changed under cfg_mutex.
        template <typename T>
        std::vector<BlockSetting> routingSettings(const char *count_key, const char *port_prefix, std::atomic<int> &count,
                                                  std::vector<BlockIO> &ports, std::atomic<int> &active_id, int &requested_id,
                                                  std::mutex &cfg_mutex, int max_ports)
        {
            return {
                customSetting(
                    count_key, "int", [&count] { return count.load(); },
                    [&, port_prefix, max_ports](const nlohmann::json &value)
                    {
                        std::lock_guard<std::mutex> lock(cfg_mutex);
                        int n = readPortCount(value, max_ports);
                        if (n != count.load())
                        {
                            ports = makePorts<T>(port_prefix, n);
                            count = n;
                        }
                        if (requested_id >= (int)ports.size())
                            requested_id = 0;
                        active_id = effectiveIndex(requested_id, ports.size());
                        return 2;
                    })
                    .fixedWhileRunning(),
                customSetting("active_id", "int", [&active_id] { return active_id.load(); },
                              [&](const nlohmann::json &value)
                              {
                                  std::lock_guard<std::mutex> lock(cfg_mutex);
                                  requested_id = std::max(0, readIntSetting(value));
                                  active_id = effectiveIndex(requested_id, ports.size());
                              }),
            };
        }
    } // namespace

    // ---------------------------------------------------------------- selector

    template <typename T>
    SelectorBlock<T>::SelectorBlock()
        : Block(std::string("selector_") + sampleTypeLetter<T>() + sampleTypeLetter<T>(),
                {{"in1", sampleIOType<T>(), nullptr, nullptr}}, {{"out1", sampleIOType<T>(), nullptr, nullptr}})
    {
        setting_table = routingSettings<T>("ninputs", "in", ninputs, inputs, active_id, requested_id, cfg_mutex, max_ports);
    }

    template <typename T>
    SelectorBlock<T>::~SelectorBlock() = default;

    template <typename T>
    void SelectorBlock<T>::init()
    {
        std::lock_guard<std::mutex> lock(cfg_mutex);
        // An input nothing was linked to can deliver nothing: it counts as ended.
        ended.assign(inputs.size(), 0);
        for (size_t j = 0; j < inputs.size(); j++)
            ended[j] = !inputs[j].stream;
        forward_end = false;
        idle_wait = std::chrono::microseconds(50);
    }

    template <typename T>
    bool SelectorBlock<T>::all_ended()
    {
        for (char e : ended)
            if (!e)
                return false;
        return true;
    }

    template <typename T>
    bool SelectorBlock<T>::take(int j, DSPBuffer &buf)
    {
        DSPStream &in = *inputs[j].stream;
        if (buf.is_terminator())
        {
            ended[j] = 1;
            if (buf.type == TERMINATOR_PROPAGATE)
                forward_end = true;
            in.free_queue.wait_enqueue(buf);
            if (!all_ended())
                return false;
            if (forward_end)
                outputs[0].stream->send_terminator();
            return true;
        }
        if (j == active_id.load())
            sendCopy<T>(*outputs[0].stream, buf);
        in.free_queue.wait_enqueue(buf);
        return false;
    }

    template <typename T>
    bool SelectorBlock<T>::work()
    {
        std::shared_ptr<DSPStream> wait_on;
        int wait_index = 0;
        {
            std::lock_guard<std::mutex> lock(cfg_mutex);
            if (ended.size() != inputs.size())
                ended.resize(inputs.size(), 0);
            if (!inputs.empty() && all_ended()) // none of them was ever linked
            {
                if (outputs[0].stream)
                    outputs[0].stream->send_terminator();
                return true;
            }
            bool any = false;
            for (int j = 0; j < (int)inputs.size(); j++)
            {
                if (ended[j])
                    continue;
                DSPBuffer buf;
                if (!inputs[j].stream->filled_queue.try_dequeue(buf))
                    continue;
                any = true;
                if (take(j, buf))
                    return true;
            }
            if (any)
            {
                idle_wait = std::chrono::microseconds(50);
                return false;
            }
            wait_index = active_id.load();
            if (wait_index < (int)inputs.size() && !ended[wait_index])
                wait_on = inputs[wait_index].stream;
        }

        // Nothing anywhere: sleep on the active input, which wakes at once when it delivers;
        // the inactive ones are looked at again after a wait that grows while all stay idle.
        DSPBuffer buf;
        bool got = false;
        if (wait_on)
            got = wait_on->filled_queue.wait_dequeue_timed(buf, idle_wait);
        else
            std::this_thread::sleep_for(idle_wait);
        idle_wait = std::min(idle_wait * 2, max_idle_wait);
        if (!got)
            return false;

        std::lock_guard<std::mutex> lock(cfg_mutex);
        if (wait_index < (int)inputs.size() && inputs[wait_index].stream == wait_on)
        {
            idle_wait = std::chrono::microseconds(50);
            return take(wait_index, buf);
        }
        wait_on->free_queue.wait_enqueue(buf); // the inputs were rebuilt meanwhile
        return false;
    }

    // ---------------------------------------------------------------- switch

    template <typename T>
    SwitchBlock<T>::SwitchBlock()
        : Block(std::string("switch_") + sampleTypeLetter<T>() + sampleTypeLetter<T>(),
                {{"in", sampleIOType<T>(), nullptr, nullptr}}, {{"out1", sampleIOType<T>(), nullptr, nullptr}})
    {
        setting_table = routingSettings<T>("noutputs", "out", noutputs, outputs, active_id, requested_id, cfg_mutex, max_ports);
    }

    template <typename T>
    SwitchBlock<T>::~SwitchBlock() = default;

    template <typename T>
    void SwitchBlock<T>::init()
    {
    }

    template <typename T>
    bool SwitchBlock<T>::work()
    {
        DSPStream &in = *inputs[0].stream;
        DSPBuffer buf;
        in.filled_queue.wait_dequeue(buf);
        if (buf.is_terminator())
        {
            if (buf.type == TERMINATOR_PROPAGATE)
            {
                std::lock_guard<std::mutex> lock(cfg_mutex);
                for (auto &out : outputs)
                    if (out.stream)
                        out.stream->send_terminator();
            }
            in.free_queue.wait_enqueue(buf);
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(cfg_mutex);
            size_t a = (size_t)active_id.load();
            if (a < outputs.size() && outputs[a].stream)
                sendCopy<T>(*outputs[a].stream, buf);
        }
        in.free_queue.wait_enqueue(buf);
        return false;
    }

    template class SelectorBlock<complex_t>;
    template class SelectorBlock<float>;
    template class SelectorBlock<int16_t>;
    template class SelectorBlock<int8_t>;
    template class SelectorBlock<uint8_t>;
    template class SwitchBlock<complex_t>;
    template class SwitchBlock<float>;
    template class SwitchBlock<int16_t>;
    template class SwitchBlock<int8_t>;
    template class SwitchBlock<uint8_t>;
} // namespace corvane::ndsp
