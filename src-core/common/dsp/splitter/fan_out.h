#pragma once

#include "common/dsp/complex.h"
#include "common/dsp/stream.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

namespace dsp::splitter_detail
{
    // Both splitters keep their outputs in maps of entries with an `enabled` flag;
    // `stream_of(entry)` names the stream an entry writes to.
    template <typename Map, typename StreamOf>
    void copy_to_enabled(const complex_t *in, int n, Map &targets, StreamOf stream_of)
    {
        for (auto &[name, entry] : targets)
            if (entry.enabled)
                std::memcpy(stream_of(entry)->writeBuffer, in, sizeof(complex_t) * (size_t)n);
    }

    template <typename Map, typename StreamOf>
    void commit_enabled(int n, Map &targets, StreamOf stream_of)
    {
        for (auto &[name, entry] : targets)
            if (entry.enabled)
                stream_of(entry)->commit(n);
    }

    // Unknown names are ignored.
    template <typename Entry>
    void set_entry_enabled(std::map<std::string, Entry> &targets, const std::string &name, bool enabled)
    {
        auto it = targets.find(name);
        if (it != targets.end())
            it->second.enabled = enabled;
    }

    // One pass of a splitter: takes one input buffer and, under `state`, copies it to `main`
    // when `main_enabled`, lets `fill(in, n)` write the block's other outputs, hands the input
    // buffer back, and only then commits with `commit(n)`, which may wait on slow consumers.
    // At the end of the input it only hands the buffer back.
    template <typename Fill, typename Commit>
    void split_one_buffer(stream<complex_t> &input, stream<complex_t> &main, std::mutex &state, const bool &main_enabled,
                          Fill fill, Commit commit)
    {
        int n = input.read();
        if (n <= 0)
        {
            input.flush();
            return;
        }
        const complex_t *in = input.readBuffer;

        std::lock_guard<std::mutex> lock(state);
        if (main_enabled)
            std::memcpy(main.writeBuffer, in, sizeof(complex_t) * (size_t)n);
        fill(in, n);
        input.flush();

        if (main_enabled)
            main.commit(n);
        commit(n);
    }
} // namespace dsp::splitter_detail
