/*
 * Builds the table of image filters, pairing each id with a function that changes an image and,
 * for the filters with parameters, a maker of editors. An editor's draw edits its members through
 * ImGui, get turns them into JSON, and both set and the filter's apply function read that JSON
 * back, so the key names must agree in all three places. Hue/saturation and adaptive despeckle
 * share one reader between editor and filter; the other three filters with parameters parse them
 * separately in each. No changeable state is shared: a call builds a new table, and an editor owns
 * its values.
 */
#include "handlers/image/image_filter.h"

#include "core/i18n.h"
#include "image/processing/background.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <string>

namespace corvane
{
    namespace handlers
    {
        namespace
        {
            // The stored filter type of the adaptive despeckle: read as an enumeration, so
            // only numbers are taken (a boolean is a type error, unlike the int members).
            enum despeckle_type_t : uint32_t
            {
            };

            // Elements 0 to 6 of a hue/saturation/lightness array by strict index.
            void read_seven(const nlohmann::json &values, double out[7])
            {
                // An array with fewer than seven elements throws at the first missing index, and
                // an eighth element would be ignored. Elements before the failure are already
                // written to out, so it should point into an object that is dropped on a throw, as
                // in read_hue_saturation.
                for (int i = 0; i < 7; i++)
                    out[i] = values.at(i).get<double>();
            }

            // Shared by the editor's set and the filter itself, so both accept exactly the same
            // JSON. The result is a local object returned only when all four keys were read; a
            // throw therefore leaves the caller's settings alone.
            image::HueSaturation read_hue_saturation(const nlohmann::json &params)
            {
                image::HueSaturation hs;
                read_seven(params.at("hue"), hs.hue);
                read_seven(params.at("saturation"), hs.saturation);
                read_seven(params.at("lightness"), hs.lightness);
                hs.overlap = params.at("overlap").get<double>();
                return hs;
            }

            // Shared by the editor and the filter, and returns only a completely read
            // configuration. Values are converted but not limited here; the ranges in draw apply
            // to the widgets alone.
            image::AdaptiveDespeckleConfig read_despeckle(const nlohmann::json &params)
            {
                image::AdaptiveDespeckleConfig config;
                // The number passes through uint32_t before it becomes int32_t.
                // AdaptiveDespeckleConfigurator::get casts the other way, so a stored type
                // survives a round trip.
                config.filter_type = (int32_t)params.at("filter_type").get<despeckle_type_t>();
                config.radius = params.at("radius").get<int>();
                config.black_level = params.at("black_level").get<int>();
                config.white_level = params.at("white_level").get<int>();
                return config;
            }

            // Gives each editor class a plain function that fits configMenuGetter. Each call makes
            // a separate editor with default values, so two open editors do not affect each other.
            template <typename T>
            std::shared_ptr<ImageFilterConfigurator> make_editor()
            {
                return std::make_shared<T>();
            }
        } // namespace

        void EqualizeConfigurator::draw() { ImGui::Checkbox("Per Channel", &per_channel); }
        // Both pairs of braces matter: a list of key and value pairs becomes a JSON object, while
        // a single pair of braces would give the array ["per_channel", false].
        nlohmann::json EqualizeConfigurator::get() { return {{"per_channel", per_channel}}; }
        // With null parameters or a missing key the lookup yields null, and converting null to
        // bool throws before the member is assigned.
        void EqualizeConfigurator::set(nlohmann::json params) { per_channel = params["per_channel"].get<bool>(); }

        void BrightnessContrastConfigurator::draw()
        {
            ImGui::SliderFloat(tr("Brightness"), &brightness, -2, 2, "%.3f");
            ImGui::SliderFloat(tr("Contrast"), &contrast, -2, 2, "%.3f");
        }
        // Widening float to double is exact, so set gets back the same float. The JSON text can
        // look longer than what was entered: 0.1 is stored as about 0.100000001.
        nlohmann::json BrightnessContrastConfigurator::get() { return {{"brightness", (double)brightness}, {"contrast", (double)contrast}}; }
        void BrightnessContrastConfigurator::set(nlohmann::json params)
        {
            // The members are assigned one at a time. {"brightness": 0.5} sets brightness to 0.5,
            // then throws for the missing contrast, which keeps its old value.
            brightness = params.at("brightness").get<float>();
            contrast = params.at("contrast").get<float>();
        }

        void HueSaturationConfigurator::draw()
        {
            static const char *ranges[7] = {"All", "Red", "Yellow", "Green", "Cyan", "Blue", "Magenta"};
            for (int i = 0; i < 7; i++)
            {
                // Settings are held as fractions and shown in larger units: a hue of 0.5 appears
                // as 90, a saturation of 0.25 as 25. The float copies are needed because the
                // sliders edit floats while the settings are read and stored as doubles.
                float hue = (float)(settings.hue[i] * 180), saturation = (float)(settings.saturation[i] * 100),
                      lightness = (float)(settings.lightness[i] * 100);
                const std::string range = tr(ranges[i]);
                // ImGui tells widgets apart by their label, so the range name in front is also
                // what keeps the seven hue sliders from sharing one identity.
                ImGui::SliderFloat((range + tr(" Hue")).c_str(), &hue, -180, 180, "%.3f");
                ImGui::SliderFloat((range + tr(" Saturation")).c_str(), &saturation, -100, 100, "%.3f");
                ImGui::SliderFloat((range + tr(" Lightness")).c_str(), &lightness, -100, 100, "%.3f");
                // Written back on each draw, moved or not, by the inverse of the scaling above: a
                // slider at 90 stores 0.5.
                settings.hue[i] = hue / 180.0;
                settings.saturation[i] = saturation / 100.0;
                settings.lightness[i] = lightness / 100.0;
            }
            float overlap = (float)settings.overlap;
            ImGui::SliderFloat(tr("Overlap"), &overlap, -100, 100, "%.3f");
            // Overlap is kept in the slider's own units, without the division used for the other
            // values.
            settings.overlap = overlap;
        }
        nlohmann::json HueSaturationConfigurator::get()
        {
            // The object has to carry the keys hue, saturation, lightness and overlap for set to
            // accept it again.
            nlohmann::json out;
            image::to_json(out, settings);
            return out;
        }
        // The assignment happens only after the whole object was read, so a throw keeps the
        // previous settings.
        void HueSaturationConfigurator::set(nlohmann::json params) { settings = read_hue_saturation(params); }

        void AdaptiveDespeckleConfigurator::draw()
        {
            // RadioButton returns true only in the frame of the click; its second argument merely
            // decides which button looks selected. A stored type other than 0 or 1 shows neither
            // as selected and stays until one is clicked.
            if (ImGui::RadioButton(tr("Adaptive"), config.filter_type == 0))
                config.filter_type = 0;
            if (ImGui::RadioButton(tr("Recursive"), config.filter_type == 1))
                config.filter_type = 1;
            // InputInt has no limits of its own, so a negative entry is raised afterwards: typing
            // -4 leaves 0. The last two arguments are the normal step and the fast step.
            ImGui::InputInt(tr("Radius"), &config.radius, 1, 100);
            if (config.radius < 0)
                config.radius = 0;
            ImGui::SliderInt(tr("Black Level"), &config.black_level, 0, 255, "%d");
            ImGui::SliderInt(tr("White Level"), &config.white_level, 0, 255, "%d");
        }
        nlohmann::json AdaptiveDespeckleConfigurator::get()
        {
            return {{"filter_type", (uint32_t)config.filter_type},
                    {"radius", config.radius},
                    {"black_level", config.black_level},
                    {"white_level", config.white_level}};
        }
        void AdaptiveDespeckleConfigurator::set(nlohmann::json params) { config = read_despeckle(params); }

        void SimpleMeanFilterConfigurator::draw()
        {
            ImGui::InputInt(tr("Radius"), &radius, 1, 100);
            if (radius < 0)
                radius = 1;
            if (ImGui::RadioButton(tr("Smooth"), mode == image::MEAN_FILTER_SMOOTH))
                mode = image::MEAN_FILTER_SMOOTH;
            if (ImGui::RadioButton(tr("Sharpen"), mode == image::MEAN_FILTER_SHARPEN))
                mode = image::MEAN_FILTER_SHARPEN;
            if (ImGui::RadioButton(tr("Edge"), mode == image::MEAN_FILTER_EDGE))
                mode = image::MEAN_FILTER_EDGE;
        }
        nlohmann::json SimpleMeanFilterConfigurator::get() { return {{"mode", (uint32_t)mode}, {"radius", radius}}; }
        void SimpleMeanFilterConfigurator::set(nlohmann::json params)
        {
            // Mode is replaced before radius is read, so a bad radius throws with the new mode
            // already in place.
            mode = params.at("mode").get<image::simple_mean_filter_mode_t>();
            radius = params["radius"].get<int>();
        }

        std::map<std::string, ImageFilter> getImageFilters()
        {
            std::map<std::string, ImageFilter> filters;

            // Entries are filled by position: name, apply, editor maker, has_config. The unnamed
            // float pointer marks a filter that does not report progress.
            filters["equalize"] = {tr("Equalize"),
                                   [](image::Image &img, nlohmann::json params, float *) {
                                       const bool per_channel = params["per_channel"].get<bool>();
                                       image::equalize(img, per_channel);
                                   },
                                   make_editor<EqualizeConfigurator>, true};
            // Entries with only a name and a function keep the defaults of the other two fields:
            // the getter returns a null pointer and has_config is false, so callers must check
            // before using an editor.
            filters["normalize"] = {tr("Normalize"), [](image::Image &img, nlohmann::json, float *) { image::normalize(img); }};
            // The percentile is fixed: 0.05 % at each end.
            filters["white_balance"] = {tr("White Balance"), [](image::Image &img, nlohmann::json, float *) { image::white_balance(img, 0.05f); }};
            filters["invert"] = {tr("Invert"), [](image::Image &img, nlohmann::json, float *) { image::linear_invert(img); }};
            filters["median_blur"] = {tr("Median Blur"), [](image::Image &img, nlohmann::json, float *) { image::median_blur(img); }};
            filters["kuwahara_filter"] = {tr("Kuwahara Filter"),
                                          [](image::Image &img, nlohmann::json, float *progress) { image::kuwahara_filter(img, progress); }};
            filters["brightness_contrast"] = {tr("Brightness/contrast"),
                                              [](image::Image &img, nlohmann::json params, float *progress) {
                                                  const float brightness = params.at("brightness").get<float>();
                                                  const float contrast = params.at("contrast").get<float>();
                                                  image::brightness_contrast(img, brightness, contrast, progress);
                                              },
                                              make_editor<BrightnessContrastConfigurator>, true};
            filters["remove_background"] = {tr("Remove Background"),
                                            [](image::Image &img, nlohmann::json, float *progress) { image::remove_background(img, progress); }};
            filters["hue_saturation"] = {tr("Hue/Saturation"),
                                         [](image::Image &img, nlohmann::json params, float *progress) {
                                             image::hue_saturation(img, read_hue_saturation(params), progress);
                                         },
                                         make_editor<HueSaturationConfigurator>, true};
            filters["adaptive_despeckle"] = {tr("Adaptive Despeckle"),
                                             [](image::Image &img, nlohmann::json params, float *progress) {
                                                 image::adaptive_despeckle(img, read_despeckle(params), progress);
                                             },
                                             make_editor<AdaptiveDespeckleConfigurator>, true};
            filters["simple_mean_filter"] = {tr("Simple Mean Filter"),
                                             [](image::Image &img, nlohmann::json params, float *progress) {
                                                 const auto mode = params.at("mode").get<image::simple_mean_filter_mode_t>();
                                                 // Strict access here, unlike the editor's set: a
                                                 // missing radius is an out-of-range error in this
                                                 // function and a type error on null there. Both end
                                                 // in an exception.
                                                 const int radius = params.at("radius").get<int>();
                                                 image::simple_mean_filter(img, radius, mode, progress);
                                             },
                                             make_editor<SimpleMeanFilterConfigurator>, true};
            return filters;
        }
    } // namespace handlers
} // namespace corvane
