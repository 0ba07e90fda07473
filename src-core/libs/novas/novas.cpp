/*
 * Holds two process-wide ephemeris handles: each accepted call replaces the bodies one, while the
 * planets one keeps the first it was given.
 */
#include "libs/novas/novas.h"

#include <atomic>

namespace
{
    std::atomic<t_calcephbin *> bodies_provider{nullptr};
    std::atomic<t_calcephbin *> planets_provider{nullptr};
} // namespace

int novas_use_calceph(t_calcephbin *eph)
{
    if (eph == nullptr)
        return -1;
    bodies_provider = eph;
    t_calcephbin *none = nullptr;
    planets_provider.compare_exchange_strong(none, eph);
    return 0;
}

t_calcephbin *novas_get_calceph() { return bodies_provider.load(); }
