#include "check.as"
#include "paths.as"

// Images: sizes, sample access and its index checks, drawing, geometry, metadata, files,
// processing and text.
void main()
{
    image::Image@ empty = image::Image();
    check(empty.size() == 0 && empty.depth() == 0 && empty.maxval() == 0, "empty factory");
    image::Image@ img = image::Image(8, 4, 3, 2);
    check(img.size() == 24 && img.typesize() == 1 && img.maxval() == 255 && img.width() == 4 && img.height() == 3 && img.channels() == 2,
          "8-bit factory");
    image::Image deep(12, 2, 2, 1);
    check(deep.typesize() == 2 && deep.maxval() == 4095, "12-bit factory");
    try { image::Image(8, 1099511627776, 1099511627776, 4); fail("an impossible image was made"); } catch { expectError("image", "impossible size"); }

    // One sample, three ways of naming it.
    img.set(1, 2, 1, 77);
    check(img.get(1, 6) == 77 && img.get(18) == 77, "(c, x, y), (c, i) and i name the same sample");
    img.set(1, 6, 78);
    check(img.get(1, 2, 1) == 78, "two-index set");
    img.setf(0, 1.0);
    check(img.get(0) == 255, "setf 1.0");
    img.setf(0, 0.5);
    check(img.get(0) == 127, "setf 0.5");
    img.set(0, 300);
    check(img.get(0) == 44, "set keeps the low 8 bits");
    img.set(0, 255);
    check(img.getf(0) == 1.0 && img.getf(0, 0) == 1.0 && img.getf(0, 0, 0) == 1.0, "getf of maxval");
    img.setf(1, 3, 2, 1.0);
    check(img.get(1, 3, 2) == 255 && img.getf(1, 11) == 1.0, "three-index setf");

    // Indices outside the samples are refused, never read or written.
    try { img.get(24); fail("get(24)"); } catch { expectError("Sample index 24 is outside the image (24 samples)", "flat index"); }
    try { img.set(24, 1); fail("set(24)"); } catch { expectError("outside the image", "flat set"); }
    try { img.get(2, 0); fail("channel 2"); } catch { expectError("of channel 2 is outside", "channel"); }
    try { img.get(0, 12); fail("plane index 12"); } catch { expectError("outside the image", "plane index"); }
    try { img.get(0, 4, 0); fail("x = width"); } catch { expectError("x 4, y 0) is outside the image (4 x 3, 2 channels)", "x"); }
    try { img.setf(0, 0, 3, 0.5); fail("y = height"); } catch { expectError("outside the image", "y"); }
    try { img.getf(2, 0, 0); fail("channel 2 (x, y)"); } catch { expectError("outside the image", "channel (x, y)"); }
    try { img.setf(0, 1e30); fail("setf 1e30"); } catch { expectError("cannot be stored", "huge setf"); }
    try { empty.get(0); fail("sample of an empty image"); } catch { expectError("outside the image", "empty"); }

    // Drawing.
    image::Image canvas(8, 20, 20, 1);
    canvas.draw_rectangle(2, 2, 8, 8, {1.0});
    check(canvas.get(0, 5, 5) == 255, "five-argument rectangle fills");
    canvas.draw_rectangle(10, 10, 18, 18, {1.0}, false);
    check(canvas.get(0, 14, 14) == 0 && canvas.get(0, 10, 14) == 255, "unfilled rectangle");
    canvas.fill(0);
    canvas.draw_circle(10, 10, 5, {1.0});
    check(canvas.get(0, 10, 10) == 0 && canvas.get(0, 15, 10) == 255, "four-argument circle is an outline");
    canvas.draw_circle(10, 10, 5, {1.0}, true);
    check(canvas.get(0, 10, 10) == 255, "filled circle");
    canvas.fill(0);
    canvas.draw_line(0, 0, 19, 19, {0.5});
    check(canvas.get(0, 7, 7) == 127, "line");
    canvas.draw_pixel(3, 4, {1.0});
    check(canvas.get(0, 3, 4) == 255, "pixel");
    canvas.draw_pixel(300, 400, {1.0});
    array<double>@ noColour;
    try { canvas.draw_pixel(0, 0, noColour); fail("null colour"); } catch { expectError("null handle", "null colour"); }
    try { canvas.fill_color(noColour); fail("null fill colour"); } catch { expectError("null handle", "null fill colour"); }
    image::Image rgb(8, 4, 4, 3);
    try { rgb.fill_color({1.0}); fail("one colour for three channels"); } catch { expectError("color", "short colour"); }
    array<double> noEntries;
    try { rgb.draw_pixel(0, 0, noEntries); fail("no colour entries"); } catch { expectError("color", "empty colour"); }
    rgb.fill_color({1.0, 0.5, 0.0});
    check(rgb.get(0, 1, 1) == 255 && rgb.get(1, 1, 1) == 127 && rgb.get(2, 1, 1) == 0, "fill_color");

    // Images drawn into images (into itself too), and the channel refused when it does not exist.
    image::Image small(8, 2, 2, 1);
    small.fill(9);
    canvas.draw_image(0, small, 5, 6);
    check(canvas.get(0, 5, 6) == 9 && canvas.get(0, 6, 7) == 9 && canvas.get(0, 7, 7) == 127, "draw_image at (5, 6)");
    canvas.draw_image(0, small);
    canvas.draw_image(0, small, 3);
    check(canvas.get(0, 0, 0) == 9 && canvas.get(0, 4, 1) == 9, "short forms of draw_image");
    canvas.draw_image(0, canvas, 1, 1);
    check(canvas.get(0, 1, 1) == 9, "drawing an image into itself");
    try { canvas.draw_image(1, small); fail("channel 1 of a one-channel image"); } catch { expectError("does not exist", "draw_image channel"); }
    image::Image alpha(8, 2, 2, 2);
    alpha.fill(255);
    canvas.draw_image_alpha(alpha);
    canvas.draw_image_alpha(alpha, 2);
    canvas.draw_image_alpha(alpha, 2, 2);
    try { canvas.draw_image_alpha(rgb); fail("three-channel alpha"); } catch { expectError("draw_image_alpha input channel count must be 2 or 4!", "alpha channels"); }

    // Geometry: results are new images; the source stays.
    image::Image wide(8, 30, 4, 1);
    for (uint x = 0; x < 30; x++)
        wide.set(0, x, 0, x);
    image::Image@ cut = wide.crop_to(10, 20);
    check(cut.width() == 10 && cut.height() == 4 && cut.get(0, 0, 0) == 10 && wide.width() == 30, "crop_to keeps its source");
    wide.crop(10, 20);
    check(wide.width() == 10 && wide.get(0, 9, 0) == 19, "two-argument crop keeps columns 10 to 19");
    @cut = wide.crop_to(1, 1, 3, 3);
    check(cut.width() == 2 && cut.height() == 2, "four-argument crop_to");
    wide.crop(0, 0, 5, 2);
    check(wide.width() == 5 && wide.height() == 2, "four-argument crop");
    wide.mirror(true, false);
    check(wide.get(0, 4, 0) == 10, "mirror");
    image::Image@ bigger = wide.resize_to(10, 4);
    check(bigger.width() == 10 && bigger.height() == 4, "resize_to");
    wide.resize(20, 8);
    check(wide.width() == 20 && wide.height() == 8, "resize");
    try { wide.resize(-1, 5); fail("negative size"); } catch { expectError("", "negative size"); }
    image::Image grey(8, 8, 8, 1);
    for (uint i = 0; i < 64; i++)
        grey.set(i, i * 4);
    grey.resize_bilinear(16, 16, true);
    bool onlyExtremes = true;
    for (uint i = 0; i < grey.size(); i++)
        if (grey.get(i) != 0 && grey.get(i) != 255)
            onlyExtremes = false;
    check(onlyExtremes, "resize_bilinear with the flag leaves 0 and maxval only");
    check(grey.get_pixel_bilinear(0, 1000.0, 1000.0) == 0 && grey.get_pixel_bilinear(5, 1.0, 1.0) == 0, "bilinear outside gives 0");
    check(img.clamp(300) == 255 && img.clamp(-4) == 0 && img.clampf(1.5) == 1 && img.clampf(sqrt(-1.0)) == 0, "clamps");

    // Depth and colour conversions.
    image::Image@ sixteen = img.to16bits();
    check(sixteen.depth() == 16 && sixteen.get(0) == 255 << 8, "to16bits: " + sixteen.get(0));
    check(sixteen.to8bits().get(0) == 255 && sixteen.to_depth(8).depth() == 8 && img.to_depth(12).depth() == 16, "to8bits and to_depth");
    image::Image col(8, 2, 2, 1);
    col.to_rgb();
    check(col.channels() == 3, "to_rgb");
    col.to_rgba();
    check(col.channels() == 4, "to_rgba");
    col.init(16, 3, 3, 2);
    check(col.size() == 18 && col.depth() == 16, "init");
    col.clear();
    check(col.size() == 0, "clear");

    // Metadata is always copied in and out.
    check(image::get_metadata(img).dump(-1) == "null" && !image::has_metadata(img), "no metadata");
    nlohmann::json cfg = nlohmann::parse('{"type": "equirec"}');
    image::set_metadata_proj_cfg(img, cfg);
    check(image::has_metadata(img) && image::has_metadata_proj_cfg(img), "proj_cfg set");
    cfg["type"] = "changed";
    check(image::get_metadata_proj_cfg(img).dump(-1) == '{"type":"equirec"}', "metadata holds a copy");
    image::Image twin;
    twin = img;
    nlohmann::json other = nlohmann::parse('{"note": 1}');
    image::set_metadata(twin, other);
    check(image::get_metadata(img).dump(-1) == '{"proj_cfg":{"type":"equirec"}}', "opAssign copied, then they part: " + image::get_metadata(img).dump(-1));
    check(twin.get(1, 2, 1) == 78, "opAssign copied the samples");
    image::free_metadata(img);
    check(!image::has_metadata(img) && image::get_metadata_proj_cfg(img).dump(-1) == "null", "free_metadata");

    // Files.
    image::save_img(rgb, WORK + "/rgb.png", false);
    image::Image loaded;
    image::load_img(loaded, WORK + "/rgb.png");
    check(loaded.width() == 4 && loaded.channels() == 3 && loaded.get(1, 1, 1) == 127, "PNG round trip");
    // A load that fails is an exception the script can catch, and the image keeps what it held.
    try { image::load_img(loaded, WORK + "/does-not-exist.png"); fail("loaded a missing file"); } catch { expectError("Could not load image " + WORK + "/does-not-exist.png: no such file", "missing file"); }
    string written;
    exec({"sh", "-c", "printf 'not an image' > '" + WORK + "/text.png'; printf '\\211PNG\\r\\n\\032\\n' > '" + WORK + "/cut.png'"}, written);
    try { image::load_img(loaded, WORK + "/text.png"); fail("loaded a text file"); } catch { expectError("Could not load image " + WORK + "/text.png: not a PNG", "text file"); }
    try { image::load_img(loaded, WORK + "/cut.png"); fail("loaded a cut PNG"); } catch { expectError("Could not load image " + WORK + "/cut.png: not a PNG", "cut PNG"); }
    // Something there that is no file is named for what it is; a named pipe is not waited on.
    check(exec({"mkfifo", WORK + "/pipe.png"}) == 0, "mkfifo");
    try { image::load_img(loaded, WORK); fail("loaded a folder"); } catch { expectError("Could not load image " + WORK + ": it is a folder, not a file", "folder"); }
    try { image::load_img(loaded, WORK + "/pipe.png"); fail("loaded a named pipe"); } catch { expectError("Could not load image " + WORK + "/pipe.png: it is a named pipe, not a file", "named pipe"); }
    try { image::load_img(loaded, "/dev/null"); fail("loaded a device"); } catch { expectError("Could not load image /dev/null: it is a device, not a file", "device"); }
    // All after a NUL would be dropped: rgb.png would be read, or written, in place of the name given.
    try { image::load_img(loaded, WORK + "/rgb.png\0.jpg"); fail("loaded a name with a NUL"); } catch { expectError("The image path holds a NUL character", "NUL in a load"); }
    try { image::save_img(rgb, WORK + "/rgb.png\0.jpg", false); fail("saved to a name with a NUL"); } catch { expectError("The image path holds a NUL character", "NUL in a save"); }
    check(loaded.width() == 4 && loaded.channels() == 3 && loaded.get(1, 1, 1) == 127, "a failed load leaves the image");
    try { image::save_img(rgb, WORK + "/no/such/folder/x.png", false); fail("saved into a missing folder"); } catch { expectError("Could not save image", "missing folder"); }
    try { image::save_img(empty, WORK + "/empty.png", false); fail("saved an empty image"); } catch { expectError("empty image", "empty save"); }

    // Processing runs on real and on empty images.
    image::Image noisy(8, 16, 16, 3);
    for (uint i = 0; i < noisy.size(); i++)
        noisy.set(i, (i * 37) % 256);
    image::Image inverted;
    inverted = noisy;
    image::linear_invert(inverted);
    check(inverted.get(5) == 255 - noisy.get(5), "linear_invert");
    image::white_balance(noisy);
    image::white_balance(noisy, 0.1);
    image::median_blur(noisy);
    image::kuwahara_filter(noisy);
    image::equalize(noisy);
    image::equalize(noisy, true);
    image::normalize(noisy);
    image::simple_despeckle(noisy);
    image::simple_despeckle(noisy, 20);
    image::Image nothing;
    image::white_balance(nothing);
    image::median_blur(nothing);
    image::kuwahara_filter(nothing);
    image::equalize(nothing);
    image::normalize(nothing);
    image::linear_invert(nothing);
    image::simple_despeckle(nothing);

    // Text: nothing drawn without a font.
    image::TextDrawer drawer;
    image::Image page(8, 60, 30, 1);
    check(!drawer.font_ready(), "no font yet");
    drawer.draw_text(page, 2, 2, {1.0}, 20, "Hi");
    bool blank = true;
    for (uint i = 0; i < page.size(); i++)
        if (page.get(i) != 0)
            blank = false;
    check(blank, "nothing drawn without a font");
    drawer.init_font(WORK + "/not-a-font.ttf");
    check(!drawer.font_ready(), "a missing font file loads nothing");
    // All after a NUL would be dropped: DejaVu would be read in place of the name given.
    try { drawer.init_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\0.missing"); fail("a font name with a NUL loaded"); } catch { expectError("The font path holds a NUL character", "NUL in a font name"); }
    check(!drawer.font_ready(), "a font name with a NUL loads nothing");
    drawer.init_font("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    check(drawer.font_ready(), "DejaVu loaded");
    drawer.draw_text(page, 2, 2, {1.0}, 20, "Hi");
    blank = true;
    for (uint i = 0; i < page.size(); i++)
        if (page.get(i) != 0)
            blank = false;
    check(!blank, "text drawn");
    try { drawer.draw_text(page, 2, 2, noColour, 20, "Hi"); fail("null text colour"); } catch { expectError("null handle", "null text colour"); }
    done();
}
