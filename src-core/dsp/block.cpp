/*
 * Implements the life of a flowgraph block: wiring its ports, running its worker thread, and
 * reading and writing its settings. Ports are joined by a stream shared between one block's output
 * and another's input, so wiring has to be done before start() launches the thread. run() then
 * calls work() until it reports the end, a stop is asked or an exception is caught, and closes the
 * inputs on the way out. stop() joins that thread and is needed even after the block has ended by
 * itself. Settings go through one table, whose entries are looked up by key, optionally under the
 * block's mutex. The remaining functions convert setting values to and from JSON.
 */
#include "dsp/block.h"

#include "core/logger.h"
#include "dsp/block_settings.h"

#include <nlohmann/json.hpp>

#include <pthread.h>

#include <limits>
#include <new>

namespace corvane::ndsp
{
    int getTypeSampleSize(BlockIOType type)
    {
        switch (type)
        {
        case COMPLEX:
            return sizeof(complex_t);
        case FLOAT:
            return sizeof(float);
        case INT16:
            return sizeof(int16_t);
        case INT8:
        case UINT8:
            return 1;
        }
        return 0;
    }

    Block::Block(std::string id, std::vector<BlockIO> inputs, std::vector<BlockIO> outputs)
        : block_id(std::move(id)), inputs(std::move(inputs)), outputs(std::move(outputs))
    {
    }

    Block::~Block()
    {
        // A destructor cannot hand an error to anyone: say so, then end the thread properly
        // rather than let it run on into a destroyed object.
        if (is_running || block_thread.joinable())
        {
            logger->error("%s", ("Block wasn't properly stopped before destructor was called! (" + block_id + ")").c_str());
            stop(true, true);
        }
    }

    std::vector<BlockIO> Block::get_inputs() { return inputs; }
    std::vector<BlockIO> Block::get_outputs() { return outputs; }

    void Block::set_input(BlockIO io, int index)
    {
        if (index < 0 || index >= (int)inputs.size())
            throw TESSARY_ERROR("Input index " + std::to_string(index) + " does not exist for " + block_id + "!");
        if (inputs[index].type != io.type)
            throw TESSARY_ERROR("Input type " + std::to_string((int)inputs[index].type) + " not compatible with " +
                                          std::to_string((int)io.type) + " for " + block_id + "!");
        // Only the stream is taken over: the input keeps its own name, type and port_data.
        inputs[index].stream = io.stream;
    }

    BlockIO Block::get_output(int index, int depth)
    {
        if (index < 0 || index >= (int)outputs.size())
            throw TESSARY_ERROR("Ouput index " + std::to_string(index) + " does not exist for " + block_id + "!");
        // A depth of 0 or less hands back the stream already there. A positive depth replaces it,
        // and an input connected earlier keeps the old stream until it is linked again.
        if (depth > 0)
            outputs[index].stream = std::make_shared<DSPStream>(depth);
        return outputs[index];
    }

    void Block::link(Block *other, int out_index, int in_index, int depth)
    {
        // The output gets its new stream before set_input() checks the index and the type, so a
        // refused link has already replaced the output's stream.
        set_input(other->get_output(out_index, depth), in_index);
    }

    bool Block::is_async() { return inputs.empty(); }

    BlockSetting *Block::find_setting(const std::string &key)
    {
        // An entry whose present() says no counts as not found, so its key falls through to
        // get_other_cfg() or set_other_cfg(), which throw by default.
        for (auto &setting : setting_table)
            if (setting.key == key)
                return (!setting.present || setting.present()) ? &setting : nullptr;
        return nullptr;
    }

    BlockSetting atomicFloatSetting(std::string key, std::atomic<float> &member)
    {
        return boundSetting(std::move(key), "float", member);
    }

    nlohmann::ordered_json Block::get_cfg_list()
    {
        nlohmann::ordered_json list;
        // Read once, so that all entries of one list agree even if the block starts or stops
        // meanwhile.
        bool running = is_running.load();
        for (auto &setting : setting_table)
        {
            if (!setting.listed || (setting.present && !setting.present()))
                continue;
            add_param_simple(list, setting.key, setting.type, setting.name);
            // Runs after type and name are written, so it can add to them or override them.
            if (setting.describe)
                setting.describe(list[setting.key]);
            if (!setting.live)
                list[setting.key]["disable"] = running;
        }
        return list;
    }

    nlohmann::json Block::get_cfg(std::string key)
    {
        BlockSetting *setting = find_setting(key);
        if (!setting)
            return get_other_cfg(key);
        // A default-constructed lock owns nothing, so a block without setting_mutex reads unlocked
        // through the same path.
        std::unique_lock<std::mutex> lock;
        if (setting_mutex)
            lock = std::unique_lock<std::mutex>(*setting_mutex);
        return setting->get();
    }

    int Block::set_cfg(std::string key, nlohmann::json value)
    {
        BlockSetting *setting = find_setting(key);
        if (!setting)
            return set_other_cfg(key, value);
        // A read-only entry reports success here, before the lock and without calling changed().
        if (!setting->set)
            return 0;
        int code;
        {
            std::unique_lock<std::mutex> lock;
            if (setting_mutex)
                lock = std::unique_lock<std::mutex>(*setting_mutex);
            // If the setter throws, the lock is released on the way out and changed() is not
            // called.
            code = setting->set(value);
        }
        // Outside the lock: a block may restart from its settings here, taking it itself.
        if (setting->changed)
            setting->changed();
        return code;
    }

    nlohmann::json Block::get_other_cfg(const std::string &key) { throw TESSARY_ERROR(key); }

    int Block::set_other_cfg(const std::string &key, const nlohmann::json &) { throw TESSARY_ERROR(key); }

    void Block::init() {}

    void Block::start()
    {
        // Held while the thread is made, so a concurrent stop() either finds no thread and
        // nothing running, or a thread it can join.
        std::lock_guard<std::mutex> lock(thread_mtx);
        // Both are checked because run() does not clear is_running: a block whose work() has
        // finished still counts as running, with a thread to join, until stop() is called.
        if (is_running || block_thread.joinable())
            throw TESSARY_ERROR("Block wasn't properly stopped before start() was called again!");

        // Cleared before init(): a source's init may wait (for a named pipe's writer) until a
        // proper stop is asked, which must be this start's, not the last one's.
        stop_requested.exchange(false);
        // If init() throws, no thread exists and is_running is still false, so start() can be
        // called again without a stop().
        init();

        {
            std::lock_guard<std::mutex> elock(work_error_mtx);
            work_error.clear();
        }
        // The previous run closed its inputs for reading when it ended. They are reopened before
        // the thread exists, so the first work() finds them open.
        for (auto &in : inputs)
            if (in.stream)
                in.stream->reader_reopen();

        // Set before the thread is made: run() tests it at once and would leave without a single
        // work() if it were still false.
        is_running.exchange(true);
        block_thread = std::thread(&Block::run, this);
    }

    void Block::stop(bool stop_proper, bool force)
    {
        // Both flags are set before thread_mtx is taken. start() holds that mutex during init(),
        // which may be waiting for this very request, so locking first would leave the two waiting
        // for each other.
        if (stop_proper)
            stop_requested.exchange(true);
        if (force)
            is_running.exchange(false);
        // With neither flag set, the join lasts until work() ends the block by itself. It must not
        // be called from the worker thread, which cannot join itself.
        std::lock_guard<std::mutex> lock(thread_mtx);
        if (block_thread.joinable())
            block_thread.join();
        is_running.exchange(false);
    }

    std::string Block::get_work_error()
    {
        std::lock_guard<std::mutex> lock(work_error_mtx);
        return work_error;
    }

    void Block::run()
    {
        // Named from inside, before the first work(): the kernel keeps 15 characters, and
        // the thread never runs under another name.
        std::string name = block_id.substr(0, 15);
        pthread_setname_np(pthread_self(), name.c_str());

        try
        {
            // A forced stop leaves through this test, with no terminator sent to the outputs.
            while (is_running)
            {
                // A stopped flowgraph does not drain what is in flight through its blocks (a
                // few buffers a link, but seconds of work when they are large): one between a
                // source and a sink ends once the buffer in hand is done, its outputs with it;
                // a sink takes what has reached it.
                if (stop_requested && !inputs.empty() && !outputs.empty())
                {
                    end_outputs();
                    break;
                }
                // True means that work() has already ended the outputs, so end_outputs() is not
                // called here, which would send a second terminator.
                if (work())
                    break;
            }
        }
        catch (std::exception &e)
        {
            logger->error("Block %s failed : %s", block_id.c_str(), e.what());
            {
                std::lock_guard<std::mutex> lock(work_error_mtx);
                work_error = e.what();
            }
            // Downstream would otherwise wait for ever for the rest of the stream.
            end_outputs();
        }
        // Nothing reads the inputs any more: let their producers run on to their own end
        // instead of stalling on buffers that never come back.
        for (auto &in : inputs)
            if (in.stream)
                in.stream->reader_close();
    }

    void Block::end_outputs()
    {
        for (auto &out : outputs)
        {
            if (!out.stream)
                continue;
            // Caught for each output, so that a failure on one still lets the others get their
            // terminator.
            try
            {
                out.stream->send_terminator();
            }
            catch (std::exception &e)
            {
                logger->error("Block %s could not end its output : %s", block_id.c_str(), e.what());
            }
        }
    }

    nlohmann::json Block::get_cfg()
    {
        nlohmann::json result;
        nlohmann::ordered_json list = get_cfg_list();
        // Without a list the result stays null. Unlisted settings are not in the list, so they do
        // not appear here either.
        if (list.is_object())
            for (auto &item : list.items())
                result[item.key()] = get_cfg(item.key());
        return result;
    }

    int Block::end_settings(bool) { return 0; }

    void Block::set_settings_check(SettingsCheck check)
    {
        std::lock_guard<std::mutex> lock(settings_check_mtx);
        // Held through a shared pointer so that set_cfg() can copy it under the mutex and call it
        // after unlocking. A check replaced during such a call lives until the call returns.
        settings_check = check ? std::make_shared<const SettingsCheck>(std::move(check)) : nullptr;
    }

    int Block::set_cfg(nlohmann::json cfg)
    {
        std::shared_ptr<const SettingsCheck> check;
        {
            std::lock_guard<std::mutex> lock(settings_check_mtx);
            check = settings_check;
        }
        if (check && cfg.is_object() && !cfg.empty())
        {
            const std::string refused = (*check)(cfg);
            if (!refused.empty())
            {
                logger->error("%s", refused.c_str());
                return 3;
            }
        }
        return apply_cfg(cfg, false);
    }

    // Goes straight to apply_cfg(), without consulting the settings check.
    int Block::set_cfg_throwing_bad_alloc(nlohmann::json cfg) { return apply_cfg(cfg, true); }

    // Applies the members one by one and keeps the worst code: results 0, 2 and 1 give 2, and one
    // refused member makes it 3 while the rest are still applied. A plain JSON object is iterated
    // in key order, not in the order the text was written.
    int Block::apply_cfg(const nlohmann::json &cfg, bool allocation_fails)
    {
        int code = 0;
        if (!cfg.is_object())
            return 0;
        begin_settings();
        for (auto &item : cfg.items())
        {
            try
            {
                code = std::max(code, set_cfg(item.key(), item.value()));
            }
            catch (std::bad_alloc &)
            {
                if (!allocation_fails)
                {
                    code = 3;
                    continue;
                }
                // Closes the begin_settings() bracket before leaving. Members applied so far stay
                // applied.
                end_settings(true);
                throw;
            }
            catch (std::exception &)
            {
                code = 3;
            }
        }
        try
        {
            code = std::max(code, end_settings(false));
        }
        catch (std::bad_alloc &)
        {
            // end_settings() has already been entered here, so it is not called again with true.
            if (allocation_fails)
                throw;
            code = 3;
        }
        catch (std::exception &)
        {
            code = 3;
        }
        return code;
    }

    void add_param_simple(nlohmann::ordered_json &list, std::string key, std::string type, std::string name)
    {
        // Indexing creates the entry when it is missing. An existing one keeps its other fields,
        // and its name too when the one given is empty.
        list[key]["type"] = type;
        if (!name.empty())
            list[key]["name"] = name;
    }

    void add_param_list(nlohmann::ordered_json &list, std::string key, std::string type, nlohmann::json choices, std::string name)
    {
        add_param_simple(list, key, type, name);
        list[key]["list"] = choices;
    }

    int readIntSetting(const nlohmann::json &value)
    {
        constexpr double lo = std::numeric_limits<int>::min(), hi = std::numeric_limits<int>::max();
        if (value.is_number_float())
        {
            double d = value.get<double>();
            // NaN passes through std::clamp unchanged, and converting it to int is undefined, so
            // it is answered first.
            if (std::isnan(d))
                return 0;
            // Clamped while still a double, since an out-of-range conversion is undefined too:
            // -2.7 gives -2 and 3e9 gives 2147483647.
            return (int)std::clamp(std::trunc(d), lo, hi);
        }
        if (value.is_boolean())
            return value.get<bool>() ? 1 : 0;
        // Unsigned values are limited in their own type: 18446744073709551615 read as int64_t
        // would turn into -1 instead of saturating at 2147483647.
        if (value.is_number_unsigned())
            return (int)std::min<uint64_t>(value.get<uint64_t>(), (uint64_t)hi);
        return (int)std::clamp<int64_t>(value.get<int64_t>(), (int64_t)lo, (int64_t)hi);
    }

    std::string jsonText(const nlohmann::json &value)
    {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }

    nlohmann::json complexVectorToJson(const std::vector<complex_t> &values)
    {
        // Made an array explicitly, so that an empty vector gives [] and not null.
        nlohmann::json out = nlohmann::json::array();
        for (auto &v : values)
        {
            nlohmann::json e;
            e["real"] = (double)v.real;
            e["imag"] = (double)v.imag;
            out.push_back(e);
        }
        return out;
    }

    std::vector<complex_t> complexVectorFromJson(const nlohmann::json &values)
    {
        std::vector<complex_t> out;
        // An entry lacking "real" or "imag" makes at() throw, and no partial vector is returned. A
        // null value has nothing to iterate and gives an empty vector.
        for (auto &e : values)
            out.push_back(complex_t(e.at("real").get<float>(), e.at("imag").get<float>()));
        return out;
    }
} // namespace corvane::ndsp
