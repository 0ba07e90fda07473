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
    bool SelectorBlock<T>::take(int j, DSPBuffer &buf, std::unique_lock<std::mutex> &lock)
    {
        // Both held while the lock is let go below.
        std::shared_ptr<DSPStream> in = inputs[j].stream, out = outputs[0].stream;
        bool last = false, send = false;
        if (buf.is_terminator())
        {
            ended[j] = 1;
            if (buf.type == TERMINATOR_PROPAGATE)
                forward_end = true;
            in->free_queue.wait_enqueue(buf);
            if (!all_ended())
                return false;
            last = true;
            send = forward_end;
        }
        else
            send = j == active_id.load();
        if (!send || !out)
        {
            if (!last)
                in->free_queue.wait_enqueue(buf);
            return last;
        }
        // Waiting for room downstream without the lock: a consumer behind never keeps the
        // active input from being switched meanwhile.
        lock.unlock();
        if (last)
            out->send_terminator();
        else
        {
            sendCopy<T>(*out, buf);
            in->free_queue.wait_enqueue(buf);
        }
        lock.lock();
        return last;
    }

    template <typename T>
    bool SelectorBlock<T>::work()
    {
        std::shared_ptr<DSPStream> wait_on;
        int wait_index = 0;
        {
            std::unique_lock<std::mutex> lock(cfg_mutex);
            if (ended.size() != inputs.size())
                ended.resize(inputs.size(), 0);
            if (!inputs.empty() && all_ended()) // none of them was ever linked
            {
                std::shared_ptr<DSPStream> out = outputs[0].stream;
                lock.unlock();
                if (out)
                    out->send_terminator();
                return true;
            }
            bool any = false;
            // take() lets the lock go while it writes: the inputs may be rebuilt meanwhile.
            for (int j = 0; j < (int)std::min(inputs.size(), ended.size()); j++)
            {
                if (ended[j])
                    continue;
                DSPBuffer buf;
                if (!inputs[j].stream->filled_queue.try_dequeue(buf))
                    continue;
                any = true;
                if (take(j, buf, lock))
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

        std::unique_lock<std::mutex> lock(cfg_mutex);
        if (wait_index < (int)inputs.size() && inputs[wait_index].stream == wait_on)
        {
            idle_wait = std::chrono::microseconds(50);
            return take(wait_index, buf, lock);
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
        // The outputs are looked up under the lock and written without it: a consumer behind
        // never keeps the active output from being switched meanwhile.
        if (buf.is_terminator())
        {
            if (buf.type == TERMINATOR_PROPAGATE)
            {
                std::vector<std::shared_ptr<DSPStream>> ending;
                {
                    std::lock_guard<std::mutex> lock(cfg_mutex);
                    for (auto &out : outputs)
                        if (out.stream)
                            ending.push_back(out.stream);
                }
                for (auto &stream : ending)
                    stream->send_terminator();
            }
            in.free_queue.wait_enqueue(buf);
            return true;
        }
        // A consumer slow to give a buffer back keeps it waiting only while its output is
        // the active one: switched meanwhile, the buffer goes to the newly active output.
        while (true)
        {
            std::shared_ptr<DSPStream> active;
            const int a = active_id.load();
            {
                std::lock_guard<std::mutex> lock(cfg_mutex);
                if ((size_t)a < outputs.size())
                    active = outputs[a].stream;
            }
            if (!active || sendCopyUnless<T>(*active, buf, [&] { return active_id.load() != a; }))
                break;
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
