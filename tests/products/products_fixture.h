#pragma once

// What the products tests share: the committed fixture (tests/data/products, made by numpy,
// PIL and cbor2), its instrument presets installed as the resources, and the settings the
// products read.

#include "core/config.h"
#include "core/resources.h"
#include "products/image_product.h"
#include "products/product.h"
#include "support/files.h"
#include "support/temp_dir.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace products_test
{
    // The built-in product types registered while the object lives, as at start-up.
    struct RegisteredTypes
    {
        RegisteredTypes() { corvane::products::registerProducts(); }
        ~RegisteredTypes() { corvane::products::product_loaders.clear(); }
    };

    inline std::string fixture(const std::string &name = "") { return std::string(TESSARY_TEST_DATA_DIR) + "/products/" + name; }

    // Resources made of the fixture's instrument configurations (or `instrument_cfgs`) while
    // the object lives.
    class ScopedResources
    {
    public:
        test_support::TempDir dir;
        std::string saved = corvane::RESPATH;

        explicit ScopedResources(const std::string &instrument_cfgs = fixture("resources/instrument_cfgs"))
        {
            std::filesystem::create_directories(dir.path + "/resources");
            std::filesystem::create_directory_symlink(instrument_cfgs, dir.path + "/resources/instrument_cfgs");
            corvane::RESPATH = dir.path + "/";
        }
        ~ScopedResources() { corvane::RESPATH = saved; }
    };

    // The settings of image output, as the shipped configuration has them.
    class ScopedSettings
    {
    public:
        nlohmann::ordered_json saved;
        explicit ScopedSettings(const std::string &output_dir = "", const std::string &name_template = "$y-$M-$d_$h$m$s_$i_$c")
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            saved = corvane::corvane_cfg.main_cfg;
            auto &cfg = corvane::corvane_cfg.main_cfg;
            cfg["corvane_general"]["product_format"]["value"] = "png";
            cfg["corvane_general"]["image_format"]["value"] = "png";
            cfg["corvane_directories"]["image_filename_template"]["value"] = name_template;
            cfg["corvane_directories"]["default_image_output_directory"]["value"] = output_dir;
        }
        ~ScopedSettings()
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg = saved;
        }
    };

    // A reference image of the fixture: planes of little-endian uint16.
    inline std::vector<uint16_t> readU16Planes(const std::string &path)
    {
        std::vector<uint8_t> bytes = test_support::readFileBytes(path);
        std::vector<uint16_t> out(bytes.size() / 2);
        for (size_t i = 0; i < out.size(); i++)
            out[i] = (uint16_t)(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return out;
    }
    inline std::vector<uint16_t> expectedPlanes(const std::string &preset) { return readU16Planes(fixture("expected/" + preset + ".u16")); }

    // The largest difference between an image and reference planes, in grey levels (a huge
    // value when their sizes differ).
    inline int worstDifference(const corvane::image::Image &img, const std::vector<uint16_t> &reference)
    {
        if (img.size() != reference.size())
            return 1 << 30;
        int worst = 0;
        for (size_t i = 0; i < img.size(); i++)
            worst = std::max(worst, std::abs(img.get(i) - (int)reference[i]));
        return worst;
    }

    // The fixture's image product of four channels (numpy and PIL made them, cbor2 its file).
    inline std::shared_ptr<corvane::products::ImageProduct> fixtureProduct()
    {
        auto p = std::make_shared<corvane::products::ImageProduct>();
        p->load(fixture("pass/imager/product.cbor"));
        return p;
    }
} // namespace products_test
