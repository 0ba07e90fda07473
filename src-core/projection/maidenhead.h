#pragma once

// Maidenhead grid locators of 2 to 10 characters: letters, digits, letters, digits,
// letters, the first of each pair for longitude and the second for latitude. Plain C
// linkage for plugins. The results point into per-thread buffers that the next call on the
// same thread overwrites.

extern "C"
{
    // 'A' + n.
    int letterize(int n);
    // The locator of a position (degrees) with `size` characters (2, 4, 6, 8 or 10; an odd
    // size drops its last character, any size outside 1..10 gives 6).
    char *get_mh(double latitude, double longitude, int size);
    // A 10-character locator: a shorter one completed with the tail of "LL55LL55LL", which
    // puts it near the middle of its square; a longer one returned unchanged.
    const char *complete_mh(const char *locator);
    // The south-west corner of the (completed) 10-character square in degrees; 0.0 for a
    // locator longer than 10 characters or none at all.
    double mh2lon(const char *locator);
    double mh2lat(const char *locator);
}
