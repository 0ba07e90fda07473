#pragma once

#include "dsp/block.h"

#include <nlohmann/json.hpp>

namespace corvane::ndsp
{
    // A conversion block has no settings: every key is refused with the key as the message.
    template <typename Base>
    class NoSettings : public Base
    {
    public:
        using Base::Base;
        nlohmann::json get_cfg(std::string key) override { throw TESSARY_ERROR(key); }
        int set_cfg(std::string key, nlohmann::json) override { throw TESSARY_ERROR(key); }
        using Block::get_cfg;
        using Block::set_cfg;
    };
} // namespace corvane::ndsp
