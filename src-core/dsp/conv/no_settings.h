#pragma once

#include "dsp/block.h"

namespace corvane::ndsp
{
    // A conversion block has no settings: its empty table refuses every key with the key as
    // the message.
    template <typename Base>
    class NoSettings : public Base
    {
    public:
        using Base::Base;
    };
} // namespace corvane::ndsp
