#pragma once

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace corvane::handlers
{
    // The state and work of a remote-controllable panel (devices, DSP blocks, a recording)
    // behind one small key/value surface, so that a front end drives it in the same process
    // or across the network without knowing which:
    //  - configuration items: a list of keys with their value types, reading one key,
    //    writing one key or many;
    //  - a command entry point taking a JSON command and answering a JSON reply;
    //  - one stream receiver through which the backend pushes named byte streams (spectra,
    //    meters, change notifications) to whoever owns it.
    //
    // Keys are short texts, a slash grouping related ones ("fft/size", "dev/cfg"). The list
    // maps each key to {"type": "json" | "bool" | "float" | "int" | "string"} and may change
    // with the backend's state; some keys are accepted without being listed (commands
    // written as keys, read-only extras). Reading an unknown key answers null. A write
    // answers CFG_APPLIED or CFG_FAILED; a failed write leaves the state as far as it got.
    //
    // Every backend is made with std::make_shared of its concrete class and held as
    // std::shared_ptr<RemoteHandlerBackend>.
    //
    // Threads: the public operations may be called from any thread; cfg_mtx makes each one
    // atomic against the others. Stream events come from any thread (the writer's for "upd",
    // a DSP block's, a backend's own worker) and reach the receiver with stream_mtx held.
    // Lock order: cfg_mtx before stream_mtx, so a receiver must never read or write the
    // configuration of the backend calling it: it records the event, or forwards it, and
    // returns.
    class RemoteHandlerBackend
    {
    public:
        using StreamCallback = std::function<void(std::string name, uint8_t *data, size_t length)>;

        static constexpr int CFG_APPLIED = 0; // applied, or accepted without effect
        static constexpr int CFG_FAILED = 2;  // refused, or failed part-way

        // Receiver of stream events: name, payload (valid only during the call; null when
        // the length is 0) and its length in bytes. Empty until an owner installs one; events
        // emitted while it is empty go nowhere.
        StreamCallback stream_callback;
        // Guards every call of stream_callback and every replacement of it.
        std::mutex stream_mtx;
        // Serialises all configuration reads and writes of this backend.
        std::mutex cfg_mtx;

        RemoteHandlerBackend() = default;
        virtual ~RemoteHandlerBackend();
        RemoteHandlerBackend(const RemoteHandlerBackend &) = delete;
        RemoteHandlerBackend &operator=(const RemoteHandlerBackend &) = delete;

        // What implementations provide; callers use the public operations below, which add
        // the locking and the notifications.
        virtual nlohmann::ordered_json _get_cfg_list() = 0;
        virtual nlohmann::ordered_json _get_cfg(std::string key) = 0;
        virtual int _set_cfg(std::string key, nlohmann::ordered_json value) = 0;
        // Commands that are not configuration items. Answers {"res": false, "error":
        // "Unknown command!"} to anything.
        virtual nlohmann::ordered_json handleCommand(nlohmann::json command);

        nlohmann::ordered_json get_cfg_list();
        // Errors of the implementation pass to the caller.
        nlohmann::ordered_json get_cfg(std::string key);
        // Writes one key: an implementation that throws answers CFG_FAILED. Whatever the
        // result, the stream event "upd" (no payload) follows, still under cfg_mtx.
        int set_cfg(std::string key, nlohmann::ordered_json value);
        // Writes every item of `values` in iteration order, each as above with its own "upd":
        // an object's members, an array's elements under the keys "0", "1", ..., a scalar as
        // one item under the empty key, null as nothing. Answers the largest result (0 when
        // there was nothing to write).
        int set_cfg(nlohmann::ordered_json values);

        // Replaces the receiver under stream_mtx (an empty one removes it). When this
        // returns, no call of the previous receiver is running or will start.
        void set_stream_callback(StreamCallback callback);

    protected:
        // Hands one stream event to the receiver under stream_mtx, when there is one.
        void emit_stream(const std::string &name, const void *data, size_t length);
    };
} // namespace corvane::handlers
