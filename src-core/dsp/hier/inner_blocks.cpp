/*
 * Starts a chain from its last block to its first, so that each consumer runs before its producer,
 * and stops it in the opposite order. A failed start is unwound before the error leaves.
 */
#include "dsp/hier/inner_blocks.h"

namespace corvane::ndsp
{
    void checkInnerBlocksStopped(const std::vector<Block *> &blocks)
    {
        // Rewiring under running workers would pull their streams away from them.
        for (Block *b : blocks)
            if (b->running())
                throw TESSARY_ERROR("Block wasn't properly stopped before start() was called again!");
    }

    void startInnerBlocks(const std::vector<Block *> &blocks)
    {
        std::vector<Block *> started;
        for (size_t i = blocks.size(); i-- > 0;)
        {
            try
            {
                blocks[i]->start();
            }
            catch (std::exception &)
            {
                // Up to and including the block that refused: if block 1 of 0 to 3 fails, 0 and 1
                // send terminators and 2 and 3 are stopped.
                for (size_t j = 0; j <= i; j++)
                    for (auto &out : blocks[j]->get_outputs())
                        if (out.stream)
                            out.stream->send_terminator();
                // The list holds the last block first, so walking it backwards gives signal order.
                for (auto it = started.rbegin(); it != started.rend(); ++it)
                    (*it)->stop(false, false);
                throw;
            }
            started.push_back(blocks[i]);
        }
    }

    void stopInnerBlocks(const std::vector<Block *> &blocks, bool stop_proper)
    {
        for (Block *b : blocks)
            b->stop(stop_proper, false);
    }
} // namespace corvane::ndsp
