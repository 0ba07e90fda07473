// Logs through the library, then starts the logger, then logs once more.
//
//     log_before_start <extra messages logged before the start>

#include "core/logger.h"
#include "libs/predict/predict.h"
#include "tracking/pass_prediction.h"

#include <cstdlib>

int main(int argc, char **argv)
{
    const int extra = argc > 1 ? std::atoi(argv[1]) : 0;

    // Pass prediction reports a geostationary satellite at debug level.
    predict_orbital_elements_t *geo = predict_parse_tle("1 26900U 01039A   24001.50000000  .00000045  00000-0  10000-3 0  8290",
                                                        "2 26900   0.0164 266.5378 0003319  86.1794 182.2590  1.00273847 16981");
    predict_observer_t *site = predict_create_observer("site", 0.0, 0.0, 0);
    corvane::predictPasses(site, geo, 26900, 1704114000, 3600);
    predict_destroy_observer(site);
    predict_destroy_orbital_elements(geo);

    logger->warn("logged before the start");
    for (int i = 0; i < extra; i++)
        logger->trace("extra message %d", i);

    initLogger();
    logger->info("logged after the start");
    return 0;
}
