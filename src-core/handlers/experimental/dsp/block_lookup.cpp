/*
 * Fires a request for a block id and takes the first answer, which relies on handlers appending to
 * the local vector before fire_event returns.
 */
#include "handlers/experimental/dsp/block_lookup.h"

#include "core/event_bus.h"

namespace corvane::handlers
{
    std::shared_ptr<ndsp::Block> getBlock(std::string id)
    {
        std::vector<std::shared_ptr<ndsp::Block>> blocks;
        eventBus->fire_event<ndsp::RequestBlockEvent>({id, blocks});
        if (blocks.empty())
            throw TESSARY_ERROR("Couldn't get block " + id);
        return blocks.front();
    }
} // namespace corvane::handlers
