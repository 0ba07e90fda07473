#pragma once

#include "common/dsp/complex.h"
#include "dsp/block.h"

#include <nlohmann/json_fwd.hpp>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

namespace corvane::ndsp
{
    // Port type of a filter's sample type.
    template <typename T>
    constexpr BlockIOType filterPortType()
    {
        return std::is_same_v<T, complex_t> ? COMPLEX : FLOAT;
    }

    // Id of a filter block: name, kind, "c" for complex taps, "_", the sample letter twice
    // ("rrc" + "fir" over complex samples and real taps gives "rrcfir_cc").
    template <typename IN, typename TAPS>
    std::string filterBlockId(const std::string &name, const std::string &kind)
    {
        std::string letter = std::is_same_v<IN, complex_t> ? "c" : "f";
        return name + kind + (std::is_same_v<TAPS, complex_t> ? "c" : "") + "_" + letter + letter;
    }

    // The "taps" setting. The whole array is converted before the caller replaces anything,
    // so a malformed value (not an array, a tap that is not a number or a {"real","imag"}
    // object) throws the JSON library's error and changes nothing.
    template <typename TAPS>
    std::vector<TAPS> tapsFromJson(const nlohmann::json &value);
    template <typename TAPS>
    nlohmann::json tapsToJson(const std::vector<TAPS> &taps);

    // The one way a filter block's taps are replaced, from its "taps" setting or from a
    // design: check (when given) may refuse `fresh`, changing nothing; otherwise they take
    // the place of `taps` under taps_mtx and needs_reinit is raised.
    template <typename TAPS>
    void replaceTaps(std::vector<TAPS> &taps, std::mutex &taps_mtx, std::atomic<bool> &needs_reinit, std::vector<TAPS> fresh,
                     const std::function<void(const std::vector<TAPS> &)> &check = nullptr);

    // The "taps" setting of a filter block, never listed: read and replaced under taps_mtx,
    // a replacement raising needs_reinit. check may refuse the new taps, changing nothing.
    template <typename TAPS>
    BlockSetting tapsSetting(std::vector<TAPS> &taps, std::mutex &taps_mtx, std::atomic<bool> &needs_reinit,
                             std::function<void(const std::vector<TAPS> &)> check = nullptr);

    // A double setting: numbers only (a boolean is refused with the library's type error 302,
    // unlike its own conversion, which would read it as 0 or 1).
    double readDoubleSetting(const nlohmann::json &value);
} // namespace corvane::ndsp
