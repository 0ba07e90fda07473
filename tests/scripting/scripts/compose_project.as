#include "check.as"
#include "paths.as"

// What a user automates: load a product, compose three channels, map the composite onto a
// stereographic projection through both projections, and save both images.
void main()
{
    products::ImageProduct product;
    product.load(FIXTURE);
    image::Image@ composite = products::generate_expression_product_composite(product, "ch1 * 0.5 + ch2 * 0.5, ch3, ch4");
    image::save_img(composite, WORK + "/composite.png", false);

    proj::Projection source;
    source = product.get_proj_cfg(0);
    source.init(true, false);
    proj::Projection target;
    target = nlohmann::loadJsonFile(WORK + "/target.json");
    target.init(true, false);
    nlohmann::json@ size = nlohmann::loadJsonFile(WORK + "/target.json");
    int width = size["width"];
    int height = size["height"];

    image::Image@ map = image::Image(composite.depth(), width, height, composite.channels());
    geodetic::geodetic_coords_t@ place = geodetic::geodetic_coords_t();
    double sx, sy;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
        {
            if (target.inverse(x, y, place) || source.forward(place, sx, sy))
                continue;
            if (sx < 0 || sy < 0 || sx >= composite.width() || sy >= composite.height())
                continue;
            for (int c = 0; c < composite.channels(); c++)
                map.set(c, x, y, composite.get(c, int(sx), int(sy)));
        }
    image::set_metadata_proj_cfg(map, size);
    check(image::has_metadata_proj_cfg(map), "the map carries its projection");
    image::save_img(map, WORK + "/map.png", false);
    done();
}
