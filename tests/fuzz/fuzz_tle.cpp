// libFuzzer target: element set text and OMM documents from outside must never crash
// the readers, and whatever they accept must propagate and convert without faults.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "core/logger.h"
#include "db/elements/kepler_utils.h"
#include "db/elements/tle.h"
#include "libs/predict/predict.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    initLogger();
    logger->set_level(slog::LOG_CRIT); // the readers' warnings would drown the run
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);

    // Two element lines split at the first line feed.
    size_t split = text.find('\n');
    std::string line1 = text.substr(0, split);
    std::string line2 = split == std::string::npos ? "" : text.substr(split + 1);
    if (predict_orbital_elements_t *el = predict_parse_tle(line1.c_str(), line2.c_str()))
    {
        double r[3], v[3];
        for (double t : {-1440.0, 0.0, 720.0, 1e6})
            predict_sgp4_minutes(el, t, r, v);
        predict_position pos{};
        predict_orbit(el, &pos, el->epoch + 0.5);
        predict_observer_t *obs = predict_create_observer("Main", 0.8, 0.1, 100.0);
        predict_observation o{};
        predict_observe_orbit(obs, &pos, &o);
        predict_destroy_observer(obs);
        predict_destroy_orbital_elements(el);

        corvane::KeplerData k;
        if (corvane::tleToKepler(corvane::TLE{0, "X", line1, line2, 0}, k))
        {
            try
            {
                (void)corvane::keplerToTle(k);
            }
            catch (const std::exception &)
            {
            }
        }
    }

    std::istringstream stream(text);
    std::vector<corvane::TLE> sets;
    corvane::parseTLEStream(stream, sets);

    const std::vector<corvane::KeplerData> records = corvane::parseCcsdsOmmFile(text);
    for (const corvane::KeplerData &k : records)
        (void)corvane::keplerToTle(k); // accepted OMM lines always convert

    // Held to a bound, the reading gives what it gives unbounded, or nothing past the bound;
    // the lines it counts are never fewer than the sets it reads.
    const size_t bound = size % 4;
    size_t record_lines = 0;
    const std::vector<corvane::KeplerData> bounded = corvane::parseCcsdsOmmFile(text, bound, record_lines);
    if (record_lines < records.size() || bounded.size() != (record_lines <= bound ? records.size() : 0))
        __builtin_trap();
    return 0;
}
