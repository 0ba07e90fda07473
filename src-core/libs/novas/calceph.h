#pragma once

// The part of the ephemeris reader the core uses: opening a JPL SPK ephemeris file.

struct calcephbin;
typedef struct calcephbin t_calcephbin;

extern "C"
{
    // Opens `count` ephemeris files (only one is supported); null when a file cannot be
    // read or is not a DAF/SPK file.
    t_calcephbin *calceph_open_array(int count, const char *const filenames[]);
    void calceph_close(t_calcephbin *eph);
}

// The file an open handle was made from (for the astrometry layer).
const char *calceph_file_path(const t_calcephbin *eph);
