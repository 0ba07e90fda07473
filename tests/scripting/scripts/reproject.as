#include "check.as"
#include "paths.as"

// Reprojection from a script, into a target given as a description and as a projection; the
// test compares both results with the same call made directly.
void main()
{
    image::Image grey(8, 400, 200, 1);
    for (uint y = 0; y < 200; y++)
        for (uint x = 0; x < 400; x++)
            grey.set(0, x, y, (x / 2 + y) % 256);
    nlohmann::json source = nlohmann::parse('{"type": "equirec", "offset_x": -10.0, "offset_y": 60.0, "scalar_x": 0.1, "scalar_y": -0.1}');
    image::set_metadata_proj_cfg(grey, source);

    nlohmann::json target = nlohmann::parse('{"type": "stereo", "center_lon": 10.0, "center_lat": 50.0, "scale": 8000.0, "width": 300, "height": 300}');
    image::Image@ by_description = proj::reprojectImage(grey, target);
    proj::Projection stereo;
    stereo = target;
    image::Image@ by_projection = proj::reprojectImage(grey, stereo);
    check(by_description.width() == 300 && by_description.height() == 300 && by_description.channels() == 4, "size of the result");
    image::save_img(by_description, WORK + "/by_description.png", false);
    image::save_img(by_projection, WORK + "/by_projection.png", false);

    // A projection converts to its description, with its size.
    nlohmann::json@ described = stereo;
    check(string(described["type"]) == "stereo", "described type: " + described.dump(-1));
    int width = described["width"];
    int height = described["height"];
    check(width == 300 && height == 300, "described size: " + described.dump(-1));
    proj::Projection blank;
    nlohmann::json@ nothing = blank;
    check(nothing.dump(-1) != "", "a blank projection converts too: " + nothing.dump(-1));

    // Without its own description an image cannot be placed.
    image::Image plain(8, 10, 10, 1);
    try { proj::reprojectImage(plain, target); fail("reprojected an image without a description"); } catch { expectError("no proj config", "no description"); }
    image::Image empty;
    try { proj::reprojectImage(empty, stereo); fail("reprojected an empty image"); } catch { expectError("empty image", "empty image"); }

    // A target that cannot be set up is an error the script can catch, not a blank map.
    nlohmann::json nosuch = nlohmann::parse('{"type": "nosuch", "width": 30, "height": 30}');
    try { proj::reprojectImage(grey, nosuch); fail("reprojected into an unknown type"); } catch { expectError('"nosuch" is no map projection', "unknown type"); }
    nlohmann::json bad_scale = nlohmann::parse('{"type": "equirec", "width": 30, "height": 30, "scalar_x": "abc"}');
    try { proj::reprojectImage(grey, bad_scale); fail("reprojected with a scale that is text"); } catch { expectError('"scalar_x":"abc"', "text scale"); }
    proj::Projection unknown;
    unknown = nosuch;
    try { proj::reprojectImage(grey, unknown); fail("reprojected into an unknown projection"); } catch { expectError("Invalid target projection", "unknown projection"); }
    done();
}
