#include "check.as"
#include "paths.as"

// Products: contents and their view, timestamps and sources, channels, calibration and
// projection, raw values, composites, files.
void main()
{
    products::Product plain;
    check(plain.type == "" && plain.instrument_name == "" && !plain.has_product_timestamp() && !plain.has_product_source(), "new Product");
    products::ImageProduct fresh;
    check(fresh.type == "image" && !fresh.save_as_matrix && !fresh.d_no_not_save_images && !fresh.d_no_not_load_images, "new ImageProduct");

    plain.set_product_timestamp(12.5);
    check(plain.has_product_timestamp() && plain.get_product_timestamp() == 12.5, "timestamp");
    plain.set_product_source("NOAA-19");
    check(plain.has_product_source() && plain.get_product_source() == "NOAA-19", "source");
    products::Product other;
    try { other.get_product_timestamp(); fail("a missing timestamp read"); } catch { expectError("type must be number, but is null", "missing timestamp"); }
    check(other.has_product_timestamp(), "reading added the key");
    try { other.get_product_source(); fail("a missing source read"); } catch { expectError("type must be string, but is null", "missing source"); }

    // The contents view writes into the product, and shows what a load brings.
    plain.instrument_name = "avhrr";
    plain.type = "custom";
    plain.contents["custom"]["deep"] = "x";
    nlohmann::json@ view = plain.contents;
    exec({"mkdir", "-p", WORK + "/plain"});
    plain.save(WORK + "/plain");
    products::Product reread;
    nlohmann::json@ rereadView = reread.contents;
    reread.load(WORK + "/plain");
    string custom = string(rereadView["custom"]["deep"]);
    check(custom == "x" && reread.instrument_name == "avhrr" && reread.type == "custom", "saved and loaded through the view");
    reread.load(WORK + "/plain/product.cbor");
    try { reread.load(WORK + "/nowhere"); fail("a missing product loaded"); } catch { expectError("", "missing product"); }
    try { reread.load(WORK + "/plain\0/elsewhere"); fail("a product path with a NUL loaded"); } catch { expectError("The product path holds a NUL character", "NUL in a load"); }
    try { plain.save(WORK + "/plain\0/elsewhere"); fail("a product folder with a NUL saved"); } catch { expectError("The product folder holds a NUL character", "NUL in a save"); }
    try { plain.save(WORK + "/no/such/folder"); fail("saved into a missing folder"); } catch { expectError("product.cbor", "missing folder"); }

    // A view keeps its product; a script may drop or replace the property's handle.
    nlohmann::json@ kept;
    {
        products::Product shortLived;
        shortLived.set_product_source("S");
        @kept = shortLived.contents;
    }
    string keptSource = string(kept["product_source"]);
    check(keptSource == "S", "view outliving its product's handle");
    products::Product dropped;
    @dropped.contents = null;
    products::Product swapped;
    nlohmann::json replacement;
    @swapped.contents = replacement;
    swapped.set_product_source("own");
    check(replacement.dump(-1) == "null", "the property's handle is the script's; the product keeps its contents");

    // The fixture's image product.
    products::ImageProduct ip;
    ip.load(FIXTURE);
    check(ip.instrument_name == "testimager" && ip.get_product_source() == "TEST-SAT", "fixture loaded");
    check(ip.get_channel_image_idx("2") == 1, "channel by name");
    try { ip.get_channel_image_idx("nope"); fail("a missing channel name"); } catch { expectError("Product Channel Name nope is not present!", "missing name"); }
    check(ip.get_channel_wavenumber(0) == 925.93, "wavenumber from the file");
    ip.set_channel_frequency(1, 183.31e9);
    check(abs(ip.get_channel_frequency(1) - 183.31e9) < 1, "frequency round trip: " + ip.get_channel_frequency(1));
    ip.set_channel_wavenumber(2, 2500);
    check(ip.get_channel_wavenumber(2) == 2500, "wavenumber set");
    ip.set_channel_unit(2, "brightness_temperature");
    try { ip.get_channel_wavenumber(42); fail("a missing abs_index"); } catch { expectError("Product Channel Index 42 is not present!", "missing index"); }
    try { ip.set_channel_wavenumber(42, 1); fail("a missing abs_index"); } catch { expectError("Product Channel Index 42 is not present!", "missing index set"); }
    try { ip.set_channel_unit(-7, "x"); fail("a missing abs_index"); } catch { expectError("Product Channel Index -7 is not present!", "missing unit index"); }
    try { ip.get_proj_cfg(42); fail("a missing abs_index"); } catch { expectError("Product Channel Index 42 is not present!", "missing proj index"); }

    check(ip.has_proj_cfg(), "fixture has a projection");
    nlohmann::json@ pc = ip.get_proj_cfg(0);
    int width = pc["width"];
    string type = string(pc["type"]);
    check(width == 64 && type == "equirec", "channel projection: " + pc.dump(-1));
    nlohmann::json cfg = nlohmann::parse('{"type": "equirec", "tle": {"name": "old"}, "timestamps": [1]}');
    nlohmann::json tle = nlohmann::parse('{"name": "SAT", "line1": "1", "line2": "2"}');
    nlohmann::json stamps = nlohmann::parse('[10, 20, 30]');
    ip.set_proj_cfg_tle_timestamps(cfg, tle, stamps);
    check(ip.contents["projection_cfg"]["tle"].dump(-1) == tle.dump(-1) && ip.contents["projection_cfg"]["timestamps"].dump(-1) == "[10,20,30]",
          "tle and timestamps replaced: " + ip.contents["projection_cfg"].dump(-1));
    nlohmann::json notObject = nlohmann::parse("[1]");
    try { ip.set_proj_cfg_tle_timestamps(notObject, tle, stamps); fail("an array description"); } catch { expectError("type_error.305", "array description"); }
    nlohmann::json@ noJson;
    try { ip.set_proj_cfg(noJson); fail("a null description"); } catch { expectError("null handle", "null description"); }
    try { ip.set_proj_cfg_tle_timestamps(cfg, noJson, stamps); fail("null elements"); } catch { expectError("null handle", "null elements"); }
    ip.set_proj_cfg(cfg);

    check(!fresh.has_calibration() && fresh.get_calibration_raw().dump(-1) == "null", "no calibration");
    nlohmann::json calib = nlohmann::parse('{"calibrator": "other", "coef": 2}');
    fresh.set_calibration("dummy", calib);
    string calibrator = string(fresh.contents["calibration"]["calibrator"]);
    check(fresh.has_calibration() && calibrator == "dummy", "calibrator named by the argument");
    check(fresh.get_calibration_raw().dump(-1) == '{"calibrator":"dummy","coef":2}', "raw calibration");
    try { fresh.set_calibration("x", noJson); fail("null calibration"); } catch { expectError("null handle", "null calibration"); }

    // Raw values at the declared depth, checked against the channel files read directly.
    products::ImageProduct depths;
    depths.load(WORK + "/depths");
    image::Image eight, sixteen;
    image::load_img(eight, WORK + "/depths/a.png");
    image::load_img(sixteen, WORK + "/depths/b.png");
    check(depths.get_raw_channel_val(0, 3, 2) == eight.get(0, 3, 2) * 4, "10 bits declared on 8 stored: " + depths.get_raw_channel_val(0, 3, 2));
    check(depths.get_raw_channel_val(1, 3, 2) == sixteen.get(0, 3, 2) / 256, "8 bits declared on 16 stored: " + depths.get_raw_channel_val(1, 3, 2));
    check(depths.get_channel_image_idx("b") == 1, "the first of two channels named b");
    try { depths.get_raw_channel_val(3, 0, 0); fail("channel position 3"); } catch { expectError("outside the product's 3 channels", "position"); }
    try { depths.get_raw_channel_val(-1, 0, 0); fail("channel position -1"); } catch { expectError("outside the product", "negative position"); }
    try { depths.get_raw_channel_val(0, 8, 0); fail("x = width"); } catch { expectError("is outside channel", "x"); }
    try { depths.get_raw_channel_val(0, 0, -1); fail("y = -1"); } catch { expectError("is outside channel", "y"); }

    // The conversion to Product@ is the same object, and survives its handle.
    products::Product@ base = ip;
    check(base.get_product_source() == "TEST-SAT", "Product handle of an image product");
    base.set_product_source("via base");
    @base = null;
    check(ip.get_product_source() == "via base", "image product after its Product handle went");

    // Composites: images the script owns alone.
    check(products::check_expression_product_composite(ip, "ch1 * 0.5"), "a good expression checks");
    check(!products::check_expression_product_composite(ip, "ch99"), "a missing channel does not");
    image::Image@ comp = products::generate_expression_product_composite(ip, "ch1, ch2, ch3");
    check(comp.channels() == 3 && comp.width() == 64 && comp.height() == 48, "composite size");
    int before = ip.get_raw_channel_val(0, 5, 5);
    comp.fill(0);
    check(ip.get_raw_channel_val(0, 5, 5) == before, "changing the composite leaves the product");
    try { products::generate_expression_product_composite(ip, "ch99"); fail("a composite of a missing channel"); } catch { expectError("", "missing channel composite"); }
    // A table's name with a NUL would read the table named before it.
    try { products::generate_expression_product_composite(ip, "l=lut(luts/none.png\0.png);l(ch1, 0, 0)"); fail("a composite with a NUL was made"); } catch { expectError("The composite expression holds a NUL character", "NUL in a composite"); }
    done();
}
