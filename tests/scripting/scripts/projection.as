#include "check.as"

// Projections: set up from descriptions, both directions, failures.
void main()
{
    geodetic::geodetic_coords_t@ place = geodetic::geodetic_coords_t(45, 10, 0);
    double x = -1, y = -1;

    // Never described: both directions throw rather than answer.
    proj::Projection blank;
    try { blank.forward(place, x, y); fail("forward without a description"); } catch { expectError("Invalid forward projection type", "blank forward"); }
    try { blank.inverse(1, 1, place); fail("inverse without a description"); } catch { expectError("Invalid inverse projection type", "blank inverse"); }

    // One degree per pixel from (-180, 90).
    proj::Projection p;
    p = nlohmann::parse('{"type": "equirec", "width": 360, "height": 180, "offset_x": -180, "offset_y": 90, "scalar_x": 1, "scalar_y": -1}');
    check(p.init(true, false), "init is true on success");
    check(!p.forward(place, x, y), "forward is false on success");
    check(abs(x - 190) < 1e-9 && abs(y - 45) < 1e-9, "forward: " + x + " " + y);
    check(place.lat == 45 && place.lon == 10, "forward leaves its position");
    geodetic::geodetic_coords_t@ found = geodetic::geodetic_coords_t();
    check(!p.inverse(100.5, 20.25, found), "inverse is false on success");
    check(abs(found.lat - 69.75) < 1e-9 && abs(found.lon + 79.5) < 1e-9, "inverse writes in place: " + found.lat + " " + found.lon);
    check(p.inverse(1000, 1000, found) || true, "a pixel off the map answers");

    // A copy is independent of later assignments to its source.
    proj::Projection copy;
    copy = p;
    // A description that throws leaves the projection as it was ...
    try { p = nlohmann::parse('{"type": "equirec", "width": "wide"}'); fail("a text width accepted"); } catch { expectError("type_error", "text width"); }
    check(!p.forward(place, x, y) && abs(x - 190) < 1e-9, "still the old projection");
    // ... one that merely cannot be set up replaces it; later calls tell.
    p = nlohmann::parse('{"type": "no_such_projection", "width": 10, "height": 10}');
    try { p.forward(place, x, y); fail("forward of an unknown type"); } catch { expectError("Invalid forward projection type", "unknown type"); }
    check(!copy.forward(place, x, y) && abs(x - 190) < 1e-9, "the copy kept the old description");

    geodetic::geodetic_coords_t@ none;
    try { copy.forward(none, x, y); fail("null position forward"); } catch { expectError("null handle", "null forward"); }
    try { copy.inverse(1, 1, none); fail("null position inverse"); } catch { expectError("null handle", "null inverse"); }

    // Stereographic around the pole, both ways.
    proj::Projection stereo;
    stereo = nlohmann::parse('{"type": "stereo", "lat0": 90, "lon0": 0, "width": 1000, "height": 1000, "offset_x": -5000000, "offset_y": 5000000, "scalar_x": 10000, "scalar_y": -10000}');
    stereo.init(true, false);
    geodetic::geodetic_coords_t@ north = geodetic::geodetic_coords_t(70, 30, 0);
    check(!stereo.forward(north, x, y), "stereo forward");
    geodetic::geodetic_coords_t@ back = geodetic::geodetic_coords_t();
    check(!stereo.inverse(x, y, back), "stereo inverse");
    check(abs(back.lat - 70) < 1e-6 && abs(back.lon - 30) < 1e-6, "stereo round trip: " + back.lat + " " + back.lon);
    done();
}
