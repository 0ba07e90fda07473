#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/stream.h"

#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace dsp::splitter_detail
{
    using SampleStream = stream<complex_t>;

    // What a splitter's worker shares with the threads that switch its outputs. The worker
    // fills the outputs' buffers under `mutex` but commits each one outside it: a commit
    // waits while that output's consumer is behind, for good when the consumer is gone, and
    // that wait must not keep any other output from being switched. Switching an output off
    // waits only for a commit into that very output; once it returns the worker never
    // commits into it again, so its consumer may be stopped.
    class FanOut
    {
    public:
        // Guards the splitter's outputs and switches.
        std::mutex mutex;

        // Worker, under `mutex`: `target`'s write buffer holds this pass's samples.
        void filled(const std::shared_ptr<SampleStream> &target) { pending.push_back(target); }

        // Worker, without `mutex`: commits `n` samples into each output filled in this pass,
        // in the order filled, skipping those `still_on(stream)` (asked under `mutex` just
        // before each commit) says were switched off, removed or replaced meanwhile.
        template <typename StillOn>
        void commit_filled(int n, StillOn still_on)
        {
            for (auto &target : pending)
            {
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (!still_on(target.get()))
                        continue;
                    in_flight = target.get();
                }
                target->commit(n);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    in_flight = nullptr;
                }
                committed.notify_all();
            }
            pending.clear();
        }

        // Under `lock` (on `mutex`): returns once no commit into `target` is under way.
        void wait_for_commit_into(std::unique_lock<std::mutex> &lock, const SampleStream *target)
        {
            committed.wait(lock, [&] { return in_flight != target; });
        }

        // Under `lock` (on `mutex`), for an output the splitter lets go of (removed, or
        // replaced by a fresh stream): its writer is stopped, which ends the stream for a
        // consumer still reading and releases a commit waiting on one that is gone, then as
        // wait_for_commit_into. Never waits on a consumer.
        void abandon(std::unique_lock<std::mutex> &lock, SampleStream &target)
        {
            target.stopWriter();
            wait_for_commit_into(lock, &target);
        }

    private:
        std::condition_variable committed;
        const SampleStream *in_flight = nullptr;
        std::vector<std::shared_ptr<SampleStream>> pending; // the worker's own
    };

    // Both splitters keep their outputs in maps of entries with an `enabled` flag;
    // `stream_of(entry)` names the stream an entry writes to. Under `fan.mutex`.
    template <typename Map, typename StreamOf>
    void copy_to_enabled(const complex_t *in, int n, Map &targets, StreamOf stream_of, FanOut &fan)
    {
        for (auto &[name, entry] : targets)
            if (entry.enabled)
            {
                std::memcpy(stream_of(entry)->writeBuffer, in, sizeof(complex_t) * (size_t)n);
                fan.filled(stream_of(entry));
            }
    }

    // Whether an entry of `targets` writing to `target` is switched on. Under `fan.mutex`.
    template <typename Map, typename StreamOf>
    bool enabled_into(const Map &targets, const SampleStream *target, StreamOf stream_of)
    {
        for (auto &[name, entry] : targets)
            if (stream_of(entry).get() == target)
                return entry.enabled;
        return false;
    }

    // Unknown names are ignored. Switching off returns once a commit into the entry's
    // stream under way has ended.
    template <typename Entry, typename StreamOf>
    void set_entry_enabled(std::map<std::string, Entry> &targets, const std::string &name, bool enabled, FanOut &fan, StreamOf stream_of)
    {
        std::unique_lock<std::mutex> lock(fan.mutex);
        auto it = targets.find(name);
        if (it == targets.end())
            return;
        it->second.enabled = enabled;
        if (!enabled)
        {
            // Held here: the entry may be erased while this waits.
            std::shared_ptr<SampleStream> target = stream_of(it->second);
            fan.wait_for_commit_into(lock, target.get());
        }
    }

    // One pass of a splitter: takes one input buffer and, under `fan.mutex`, copies it to
    // `main` when `main_enabled` and lets `fill(in, n)` write the block's other outputs
    // (registering each with `fan.filled`); hands the input buffer back, and only then
    // commits, outside the lock, into every output filled that `still_on(stream)` still
    // names as switched on (the main output is checked here). At the end of the input it
    // only hands the buffer back.
    template <typename Fill, typename StillOn>
    void split_one_buffer(SampleStream &input, const std::shared_ptr<SampleStream> &main, const bool &main_enabled, FanOut &fan, Fill fill,
                          StillOn still_on)
    {
        int n = input.read();
        if (n <= 0)
        {
            input.flush();
            return;
        }
        const complex_t *in = input.readBuffer;
        {
            std::lock_guard<std::mutex> lock(fan.mutex);
            if (main_enabled)
            {
                std::memcpy(main->writeBuffer, in, sizeof(complex_t) * (size_t)n);
                fan.filled(main);
            }
            fill(in, n);
        }
        input.flush();
        fan.commit_filled(n, [&](const SampleStream *target) { return target == main.get() ? main_enabled : still_on(target); });
    }
} // namespace dsp::splitter_detail
