/*
 * Converts filter taps between vectors and JSON, real ones as plain numbers and complex ones as
 * objects, and puts new taps in place of a filter's old ones. A value given to the setting goes
 * through tapsFromJson, then replaceTaps, which checks it, swaps it in under the mutex and raises
 * the reinit flag. Reading takes the same mutex, so it gets a whole set, old or new.
 */
#include "dsp/filter/taps_json.h"

#include "dsp/block_settings.h"

namespace corvane::ndsp
{
    template <>
    std::vector<float> tapsFromJson<float>(const nlohmann::json &value)
    {
        return value.get<std::vector<float>>();
    }

    template <>
    std::vector<complex_t> tapsFromJson<complex_t>(const nlohmann::json &value)
    {
        // Refuses a non-array with "type must be array, but is ..." before looking at elements.
        auto elements = value.get<std::vector<nlohmann::json>>();
        std::vector<complex_t> taps;
        taps.reserve(elements.size());
        for (auto &e : elements)
            taps.push_back(complex_t(e.at("real").get<float>(), e.at("imag").get<float>()));
        return taps;
    }

    template <>
    nlohmann::json tapsToJson<float>(const std::vector<float> &taps)
    {
        // Starts as an array so that no taps give [] and not null, which tapsFromJson would
        // refuse.
        nlohmann::json out = nlohmann::json::array();
        // Widening to double is exact, so reading the array back gives the same floats.
        for (float t : taps)
            out.push_back((double)t);
        return out;
    }

    template <>
    nlohmann::json tapsToJson<complex_t>(const std::vector<complex_t> &taps)
    {
        nlohmann::json out = nlohmann::json::array();
        for (auto &t : taps)
            out.push_back({{"real", (double)t.real}, {"imag", (double)t.imag}});
        return out;
    }

    template <typename TAPS>
    void replaceTaps(std::vector<TAPS> &taps, std::mutex &taps_mtx, std::atomic<bool> &needs_reinit, std::vector<TAPS> fresh,
                     const std::function<void(const std::vector<TAPS> &)> &check)
    {
        // The check runs before the lock is taken: a slow one holds up no reader, and one that
        // throws leaves taps and flag as they were.
        if (check)
            check(fresh);
        {
            std::lock_guard<std::mutex> lock(taps_mtx);
            // The flag is raised only after this swap, so code that sees it and then takes the
            // mutex finds the new taps.
            taps.swap(fresh);
        }
        // The old taps go outside the lock.
        needs_reinit = true;
    }

    template <typename TAPS>
    BlockSetting tapsSetting(std::vector<TAPS> &taps, std::mutex &taps_mtx, std::atomic<bool> &needs_reinit,
                             std::function<void(const std::vector<TAPS> &)> check)
    {
        // The taps, the mutex and the flag are captured by reference and must outlive the setting;
        // the check is copied.
        return customSetting(
                   "taps", "taps",
                   [&taps, &taps_mtx]
                   {
                       std::lock_guard<std::mutex> lock(taps_mtx);
                       return tapsToJson(taps);
                   },
                   [&taps, &taps_mtx, &needs_reinit, check](const nlohmann::json &value)
                   { replaceTaps(taps, taps_mtx, needs_reinit, tapsFromJson<TAPS>(value), check); })
            .unlisted();
    }

    // The template bodies are not in the header, so another tap type needs its own instantiations
    // here to link elsewhere.
    template void replaceTaps<float>(std::vector<float> &, std::mutex &, std::atomic<bool> &, std::vector<float>,
                                     const std::function<void(const std::vector<float> &)> &);
    template void replaceTaps<complex_t>(std::vector<complex_t> &, std::mutex &, std::atomic<bool> &, std::vector<complex_t>,
                                         const std::function<void(const std::vector<complex_t> &)> &);
    template BlockSetting tapsSetting<float>(std::vector<float> &, std::mutex &, std::atomic<bool> &,
                                             std::function<void(const std::vector<float> &)>);
    template BlockSetting tapsSetting<complex_t>(std::vector<complex_t> &, std::mutex &, std::atomic<bool> &,
                                                 std::function<void(const std::vector<complex_t> &)>);

    double readDoubleSetting(const nlohmann::json &value)
    {
        // Whole numbers pass too: 5 is read as 5.0.
        if (!value.is_number())
            throw nlohmann::json::type_error::create(302, std::string("type must be number, but is ") + value.type_name(), &value);
        return value.get<double>();
    }
} // namespace corvane::ndsp
