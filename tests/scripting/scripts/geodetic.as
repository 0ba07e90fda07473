#include "check.as"

// Geodetic positions: factories, properties in place, unit conversions on the same object.
void main()
{
    geodetic::geodetic_coords_t@ zero = geodetic::geodetic_coords_t();
    check(zero.lat == 0 && zero.lon == 0 && zero.alt == 0, "empty factory");

    geodetic::geodetic_coords_t@ p = geodetic::geodetic_coords_t(45, 10, 100);
    check(p.lat == 45 && p.lon == 10 && p.alt == 100, "three-argument factory");
    p.lat = 46;
    check(p.lat == 46, "property written in place");

    // toRads twice converts once; the handle returned is the same object.
    geodetic::geodetic_coords_t@ r = p.toRads();
    check(r is p, "toRads returns the same object");
    p.toRads();
    check(abs(p.lat - 46 * 3.141592653589793 / 180) < 1e-12, "converted once: " + p.lat);
    check(p.alt == 100, "altitude unchanged");
    @r = null;
    p.toDegs();
    check(abs(p.lat - 46) < 1e-12 && abs(p.lon - 10) < 1e-12, "round trip: " + p.lat + " " + p.lon);

    // opAssign copies the radians flag too.
    geodetic::geodetic_coords_t a(30, 20, 0);
    a.toRads();
    geodetic::geodetic_coords_t b;
    b = a;
    b.toDegs();
    check(abs(b.lat - 30) < 1e-12, "the copy knew it was in radians: " + b.lat);
    check(abs(a.lat - 30 * 3.141592653589793 / 180) < 1e-12, "the source kept its value");

    geodetic::geodetic_coords_t@ missing;
    try { missing.lat = 1; fail("null position written"); } catch { expectError("Null pointer access", "null position"); }
    done();
}
