#pragma once

#include "dsp/block.h"
#include "dsp/utils/sample_type.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace corvane::ndsp
{
    // Two inputs ("in 1", "in 2") combined sample by sample into "out". The inputs come from
    // different producers whose buffers need not line up (a filter's fixed blocks against a
    // source's), so the samples of one input that the other cannot pair yet wait for the next
    // buffer instead of being dropped: every output sample is made of the two inputs' samples
    // of the same index. At the end of either input, samples the other input still holds have
    // no partner and end with it.
    template <typename T>
    class TwoInputBlock : public Block
    {
    private:
        std::vector<T> carry[2]; // samples not paired yet; at most one input holds any
        uint32_t largest_max = 0;

    protected:
        // out[i] = a[i] op b[i] for n samples.
        virtual void combine(const T *a, const T *b, T *out, uint32_t n) = 0;

    public:
        TwoInputBlock(std::string id)
            : Block(id, {{"in 1", sampleIOType<T>(), nullptr, nullptr}, {"in 2", sampleIOType<T>(), nullptr, nullptr}},
                    {{"out", sampleIOType<T>(), nullptr, nullptr}})
        {
        }

        void init() override
        {
            carry[0].clear();
            carry[1].clear();
        }

        bool work() override
        {
            DSPBuffer got[2];
            bool taken[2] = {false, false};
            for (int i = 0; i < 2; i++)
            {
                if (!carry[i].empty())
                    continue;
                inputs[i].stream->filled_queue.wait_dequeue(got[i]);
                taken[i] = true;
                if (got[i].is_terminator())
                {
                    if (got[i].type == TERMINATOR_PROPAGATE)
                        outputs[0].stream->send_terminator();
                    for (int j = 0; j <= i; j++)
                        if (taken[j])
                            inputs[j].stream->free_queue.wait_enqueue(got[j]);
                    carry[0].clear();
                    carry[1].clear();
                    return true;
                }
                largest_max = std::max(largest_max, got[i].max_size);
            }

            const T *src[2];
            uint32_t avail[2];
            for (int i = 0; i < 2; i++)
            {
                src[i] = taken[i] ? got[i].template samples<T>() : carry[i].data();
                avail[i] = taken[i] ? std::min(got[i].size, got[i].max_size) : (uint32_t)carry[i].size();
            }

            uint32_t n = std::min(avail[0], avail[1]);
            if (n > 0)
            {
                uint32_t out_max = std::max(n, largest_max);
                DSPBuffer out = outputs[0].stream->alloc((uint64_t)out_max * sizeof(T));
                combine(src[0], src[1], out.template samples<T>(), n);
                out.type = SAMPLES;
                out.max_size = out_max;
                out.size = n;
                outputs[0].stream->filled_queue.wait_enqueue(out);
            }

            for (int i = 0; i < 2; i++)
            {
                if (taken[i])
                {
                    carry[i].assign(src[i] + n, src[i] + avail[i]); // carry was empty
                    inputs[i].stream->free_queue.wait_enqueue(got[i]);
                }
                else
                    carry[i].erase(carry[i].begin(), carry[i].begin() + n);
            }
            return false;
        }
    };
} // namespace corvane::ndsp
