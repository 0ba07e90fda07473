/*
 * Wraps an implementation's _get_cfg_list, _get_cfg and _set_cfg hooks in locking and change
 * notification. The public calls hold cfg_mtx while the hook runs, so a hook that calls a public
 * configuration operation of the same backend would deadlock on the non-recursive mutex. A
 * single-key write ends in emit_stream, which holds stream_mtx for the whole of the receiver's
 * call; set_stream_callback takes the same mutex to swap receivers.
 */
#include "handlers/experimental/decoupled/remote_handler_backend.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <exception>

namespace corvane::handlers
{
    RemoteHandlerBackend::~RemoteHandlerBackend() = default;

    nlohmann::ordered_json RemoteHandlerBackend::handleCommand(nlohmann::json)
    {
        nlohmann::ordered_json reply;
        reply["res"] = false;
        reply["error"] = "Unknown command!";
        return reply;
    }

    nlohmann::ordered_json RemoteHandlerBackend::get_cfg_list()
    {
        std::lock_guard<std::mutex> lock(cfg_mtx);
        return _get_cfg_list();
    }

    nlohmann::ordered_json RemoteHandlerBackend::get_cfg(std::string key)
    {
        std::lock_guard<std::mutex> lock(cfg_mtx);
        return _get_cfg(std::move(key));
    }

    int RemoteHandlerBackend::set_cfg(std::string key, nlohmann::ordered_json value)
    {
        std::lock_guard<std::mutex> lock(cfg_mtx);
        int result;
        try
        {
            result = _set_cfg(std::move(key), std::move(value));
        }
        catch (std::exception &)
        {
            // The reason is not kept: the key/value surface only says whether it worked.
            result = CFG_FAILED;
        }
        // Sent after a failure too, since a write that threw may already have changed part of the
        // state.
        emit_stream("upd", nullptr, 0);
        return result;
    }

    int RemoteHandlerBackend::set_cfg(nlohmann::ordered_json values)
    {
        int result = CFG_APPLIED;
        // cfg_mtx is taken and released for each item, so another thread may read or write between
        // two of them. A failure does not end the loop: results 0, 2, 0 give 2.
        for (auto &item : values.items())
            result = std::max(result, set_cfg(item.key(), item.value()));
        return result;
    }

    void RemoteHandlerBackend::set_stream_callback(StreamCallback callback)
    {
        StreamCallback previous;
        {
            std::lock_guard<std::mutex> lock(stream_mtx);
            previous.swap(stream_callback);
            stream_callback = std::move(callback);
        }
        // Released outside the lock: what the old receiver captured may take locks of its own
        // when it goes.
    }

    void RemoteHandlerBackend::emit_stream(const std::string &name, const void *data, size_t length)
    {
        std::lock_guard<std::mutex> lock(stream_mtx);
        // The receiver runs with stream_mtx held, so replacing itself from inside this call would
        // deadlock.
        if (stream_callback)
            stream_callback(name, length > 0 ? (uint8_t *)const_cast<void *>(data) : nullptr, length);
    }
} // namespace corvane::handlers
