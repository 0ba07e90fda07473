#pragma once

#include "libs/novas/calceph.h"

extern "C"
{
    // Makes `eph` the ephemeris provider for solar-system bodies (and for the planets
    // while none is set). Refuses a null handle with -1, leaving the provider unchanged.
    int novas_use_calceph(t_calcephbin *eph);
}

// The current provider of solar-system bodies, null when there is none.
t_calcephbin *novas_get_calceph();
