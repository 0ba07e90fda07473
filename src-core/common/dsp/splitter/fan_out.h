#pragma once

#include "common/dsp/complex.h"

#include <cstring>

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
} // namespace dsp::splitter_detail
