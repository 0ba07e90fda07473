/*
 * Builds a column of editing widgets from a JSON option list and reports what the user changed.
 * add_options turns the entries into OptHolder records, set_values fills in current values by id,
 * and draw renders the records in list order and returns edits under the same ids. set_values
 * finds only options already added, so the list has to be loaded first. These methods and clear
 * share opts, and each takes opts_mtx itself. The subclass bound to a block closes the loop: edits
 * go to the block's set_cfg, and the values shown afterwards are read back from it.
 */
#include "dsp/device/options_displayer.h"

#include "core/logger.h"
#include "widgets/backend_hooks.h"
#include "widgets/double_list.h"
#include "widgets/field_fit.h"
#include "widgets/frequency_input.h"
#include "widgets/imgui_utils.h"
#include "widgets/stepped_slider.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_stdlib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cinttypes>
#include <cstdio>

namespace corvane::ndsp
{
    void OptionsDisplayer::add_options(nlohmann::ordered_json list)
    {
        std::lock_guard<std::mutex> lock(opts_mtx);
        // Anything but an object, null included, adds nothing and raises no error.
        if (!list.is_object())
            return;
        for (auto &item : list.items())
        {
            OptHolder opt;
            opt.id = item.key();
            auto &v = item.value();
            if (!v.is_object() || !v.contains("type"))
                throw TESSARY_ERROR("Option " + opt.id + " does not have type!");
            // A hidden entry gets no record at all, so set_values passes over its key and draw has
            // nothing to report for it.
            if (v.contains("hide") && v["hide"].get<bool>())
                continue;
            if (v.contains("disable"))
                opt.disable = v["disable"].get<bool>();
            // The name is only for display and falls back to the key; values are matched and
            // reported by id.
            opt.name = v.contains("name") ? v["name"].get<std::string>() : opt.id;

            std::string type = v["type"].get<std::string>();
            // The comparisons are exact, so at most one flag is set. An unrecognised type leaves
            // them all false, and draw then shows a text line in place of an editor.
            opt.is_bool = type == "bool";
            opt.is_string = type == "string";
            opt.is_uint = type == "uint";
            opt.is_int = type == "int";
            opt.is_float = type == "float";
            opt.is_freq = type == "freq";
            opt.is_samplerate = type == "samplerate";
            opt.is_stat = type == "stat";

            if (opt.is_string && v.contains("picker"))
                opt.is_picker = v["picker"].get<bool>();

            if (v.contains("list"))
            {
                // String options list text, the other types list doubles. Integer choices
                // therefore pass through double, which is exact for whole numbers up to 2^53.
                opt.is_list = true;
                if (opt.is_string)
                    opt.list_strs = v["list"].get<std::vector<std::string>>();
                else
                    opt.list_vals = v["list"].get<std::vector<double>>();
            }
            if (v.contains("range"))
            {
                // The array holds minimum, maximum and step in that order. A shorter one makes
                // at() throw before this option is appended.
                opt.is_range = true;
                auto &r = v["range"];
                opt.range_min = r.at(0).get<double>();
                opt.range_max = r.at(1).get<double>();
                opt.range_step = r.at(2).get<double>();
                if (v.contains("range_noslider"))
                    opt.range_noslider = v["range_noslider"].get<bool>();
            }
            // With both a list and a range, the two flags start out true together. The number
            // editors in draw test is_range first, so the range editor shows until the user clears
            // the Manual box.
            opt.manual_toggle = opt.is_list && opt.is_range;

            if (opt.is_samplerate)
            {
                // The list is mandatory for this type, as at() throws without it. Manual entry
                // needs a real JSON true; a missing or non-boolean allow_manual counts as false.
                opt.samplerate_widget = std::make_shared<widgets::DoubleList>(opt.name);
                bool manual = v.contains("allow_manual") && v["allow_manual"].is_boolean() && v["allow_manual"].get<bool>();
                opt.samplerate_widget->set_list(v.at("list").get<std::vector<double>>(), manual, "sps");
            }

            if (v.contains("default"))
            {
                // The value must convert to the option's type or get() throws. It stands until
                // set_values supplies a current one.
                auto &d = v["default"];
                if (opt.is_bool)
                    opt.bool_val = d.get<bool>();
                else if (opt.is_string)
                    opt.string_val = d.get<std::string>();
                else if (opt.is_uint)
                    opt.uint_val = d.get<uint64_t>();
                else if (opt.is_int)
                    opt.int_val = d.get<int64_t>();
                else if (opt.is_float)
                    opt.float_val = d.get<double>();
            }
            opts.push_back(std::move(opt));
        }
    }

    void OptionsDisplayer::set_values(nlohmann::json values)
    {
        std::lock_guard<std::mutex> lock(opts_mtx);
        if (!values.is_object())
            return;
        for (auto &opt : opts)
        {
            // The lookup goes from option to key, so a partial object is fine: options without a
            // key keep their value, and keys without an option are ignored.
            auto it = values.find(opt.id);
            if (it == values.end())
                continue;
            const nlohmann::json &v = *it;
            // The option's type and the JSON type must both fit. Whole-number options also take
            // floats, cut toward zero: 2.7 becomes 2, and -3.5 becomes 0 for uint and freq but -3
            // for int. A stat accepts any JSON type because only its text is kept.
            if (opt.is_bool && v.is_boolean())
                opt.bool_val = v.get<bool>();
            else if (opt.is_string && v.is_string())
                opt.string_val = v.get<std::string>();
            else if ((opt.is_uint || opt.is_freq) && v.is_number())
                opt.uint_val = v.is_number_float() ? (uint64_t)std::max(0.0, v.get<double>()) : v.get<uint64_t>();
            else if (opt.is_int && v.is_number())
                opt.int_val = v.is_number_float() ? (int64_t)v.get<double>() : v.get<int64_t>();
            else if (opt.is_float && v.is_number())
                opt.float_val = v.get<double>();
            else if (opt.is_samplerate && v.is_number())
                opt.samplerate_widget->set_value(v.get<double>(), 0);
            else if (opt.is_stat)
                opt.stat_val = jsonText(v);
            else
                // The value is data, never a format.
                logger->error("%s", ("Invalid options or JSON value! (SET " + opt.id + " => " + jsonText(v) + ")").c_str());
        }
    }

    namespace
    {
        // Drop-down over numeric choices, shared by the int, uint and float options. Returns true
        // only in the frame a choice is clicked, after casting it to T: 48000.0 is stored as 48000
        // in an integer option. The caller formats the preview, so a current value that is not
        // among the choices is still shown.
        template <typename T>
        bool numberCombo(const char *label, T &value, const std::vector<double> &choices, const char *preview)
        {
            bool changed = false;
            if (ImGui::BeginCombo(label, preview))
            {
                for (size_t i = 0; i < choices.size(); i++)
                {
                    char text[64];
                    // ImGui hides what follows ## but uses it for the item's ID. Adding the index
                    // keeps equal choices apart: 48000 at index 1 becomes "48000.000000##1".
                    std::snprintf(text, sizeof(text), "%f##%zu", choices[i], i);
                    if (ImGui::Selectable(text, (double)value == choices[i]))
                    {
                        value = (T)choices[i];
                        changed = true;
                    }
                }
                // EndCombo may only be called when BeginCombo returned true, hence its place
                // inside the if.
                ImGui::EndCombo();
            }
            return changed;
        }
    } // namespace

    nlohmann::json OptionsDisplayer::draw()
    {
        // Held for the whole pass, because the widgets edit the elements of opts through pointers
        // that clear or add_options would invalidate.
        std::lock_guard<std::mutex> lock(opts_mtx);
        // Starts as null and becomes an object at the first assignment by key, so an untouched
        // frame returns null.
        nlohmann::json result;
        const std::string identity = std::to_string((uintptr_t)this);

        for (auto &opt : opts)
        {
            // ImGui derives widget IDs from labels. The object's address after ## keeps two
            // displayers in one window apart when their options share a name.
            std::string label = opt.name + "##" + identity;
            const char *plain = opt.name.c_str();
            bool changed = false;

            // Every begin needs its matching end further down. The Manual checkbox lies between
            // the two, so it is disabled along with its option.
            if (opt.disable)
                style::beginDisabled();

            if (opt.is_bool)
            {
                changed = ImGui::Checkbox(label.c_str(), &opt.bool_val);
            }
            else if (opt.is_string)
            {
                if (opt.is_list)
                {
                    if (ImGui::BeginCombo(label.c_str(), opt.string_val.c_str()))
                    {
                        for (auto &s : opt.list_strs)
                        {
                            if (ImGui::Selectable(s.c_str(), s == opt.string_val))
                            {
                                opt.string_val = s;
                                changed = true;
                            }
                        }
                        ImGui::EndCombo();
                    }
                }
                else
                {
                    // The text is edited in place, but the input's own result is dropped: a change
                    // is reported only when ImGuiUtils_EditCommitted says so. That call names no
                    // widget, so it has to directly follow the input, before the Browse button is
                    // drawn.
                    widgets::InputTextShowingCut(label.c_str(), &opt.string_val);
                    changed = ImGuiUtils_EditCommitted();
                    if (opt.is_picker)
                    {
                        ImGui::SameLine();
                        // The button is drawn first and the hook tested second, so a backend
                        // without a file dialog still shows the button, and a click does nothing.
                        if (ImGui::Button(("Browse##" + opt.name + "browse" + identity).c_str()) && backend::selectFileDialog)
                        {
                            std::string path = backend::selectFileDialog({}, opt.string_val);
                            // An empty path leaves the current text alone and reports no change.
                            if (!path.empty())
                            {
                                opt.string_val = path;
                                changed = true;
                            }
                        }
                    }
                }
            }
            else if (opt.is_int || opt.is_uint)
            {
                // Edited at their full width: narrowing to 32 bits would turn a large unsigned
                // value into a different one the moment it was touched.
                if (opt.is_range && opt.is_uint && opt.range_noslider)
                {
                    const uint64_t step = 1, step_fast = 100;
                    // The edit is made on a copy so that the clamped result can be compared with
                    // the old value. With a maximum of 100 and a value of 100, stepping up gives
                    // 101, is clamped back to 100 and reports no change.
                    uint64_t v = opt.uint_val;
                    if (widgets::InputScalarShowingCut(plain, ImGuiDataType_U64, &v, &step, &step_fast))
                    {
                        // Negative bounds are raised to 0 before the cast, since converting a
                        // negative double to an unsigned type is undefined.
                        v = std::clamp<uint64_t>(v, (uint64_t)std::max(0.0, opt.range_min), (uint64_t)std::max(0.0, opt.range_max));
                        changed = v != opt.uint_val;
                        opt.uint_val = v;
                    }
                }
                else if (opt.is_range)
                {
                    // The slider works on a plain int, so the value is limited to that range for
                    // display: a uint of 5000000000 appears as 2147483647. The stored value is
                    // replaced only if the slider reports a change.
                    int v = opt.is_int ? (int)std::clamp<int64_t>(opt.int_val, INT32_MIN, INT32_MAX) : (int)std::min<uint64_t>(opt.uint_val, INT32_MAX);
                    changed = widgets::SteppedSliderInt(plain, &v, (int)opt.range_min, (int)opt.range_max, (int)opt.range_step, "%d", 0);
                    if (changed)
                    {
                        if (opt.is_int)
                            opt.int_val = v;
                        else
                            opt.uint_val = (uint64_t)std::max(v, 0);
                    }
                }
                else if (opt.is_list)
                {
                    std::string preview = opt.is_int ? std::to_string(opt.int_val) : std::to_string(opt.uint_val);
                    changed = opt.is_int ? numberCombo(label.c_str(), opt.int_val, opt.list_vals, preview.c_str())
                                         : numberCombo(label.c_str(), opt.uint_val, opt.list_vals, preview.c_str());
                }
                else
                {
                    if (opt.is_int)
                    {
                        const int64_t step = 1, step_fast = 100;
                        widgets::InputScalarShowingCut(label.c_str(), ImGuiDataType_S64, &opt.int_val, &step, &step_fast);
                    }
                    else
                    {
                        const uint64_t step = 1, step_fast = 100;
                        widgets::InputScalarShowingCut(label.c_str(), ImGuiDataType_U64, &opt.uint_val, &step, &step_fast);
                    }
                    changed = ImGuiUtils_EditCommitted();
                }
            }
            else if (opt.is_float)
            {
                if (opt.is_range)
                {
                    // The slider edits a float copy. Writing it back only on a change keeps an
                    // untouched double from being rounded to float precision.
                    float v = (float)opt.float_val;
                    changed = widgets::SteppedSliderFloat(plain, &v, (float)opt.range_min, (float)opt.range_max, (float)opt.range_step, "%.3f", 0);
                    if (changed)
                        opt.float_val = v;
                }
                else if (opt.is_list)
                {
                    char preview[64];
                    std::snprintf(preview, sizeof(preview), "%f", opt.float_val);
                    changed = numberCombo(label.c_str(), opt.float_val, opt.list_vals, preview);
                }
                else
                {
                    // As with text, the value is edited in place and reported once committed.
                    widgets::InputDoubleShowingCut(label.c_str(), &opt.float_val, "%.6f");
                    changed = ImGuiUtils_EditCommitted();
                }
            }
            else if (opt.is_freq)
            {
                // Frequencies live in uint_val, the same field that set_values fills and the
                // result below reads.
                changed = widgets::FrequencyInput(label.c_str(), &opt.uint_val, 0, false);
            }
            else if (opt.is_samplerate)
            {
                changed = opt.samplerate_widget->render();
            }
            else if (opt.is_stat && show_stats)
            {
                ImGui::Text("%s : %s", plain, opt.stat_val.c_str());
                changed = true;
            }
            else
            {
                ImGui::Text("Unimplemented : %s", label.c_str());
            }

            if (opt.manual_toggle)
            {
                // The box is tied to is_range, and is_list is set to its opposite, so after the
                // first click exactly one editor is active. Switching does not count as a change
                // of value.
                if (ImGui::Checkbox(("Manual " + opt.name + "##" + identity).c_str(), &opt.is_range))
                    opt.is_list = !opt.is_range;
            }

            if (opt.disable)
                style::endDisabled();

            if (changed)
            {
                // Each value is returned from the field its type uses. A stat is parsed back from
                // its text, which starts as "null" and is therefore valid JSON even before a value
                // arrives.
                if (opt.is_bool)
                    result[opt.id] = opt.bool_val;
                else if (opt.is_string)
                    result[opt.id] = opt.string_val;
                else if (opt.is_uint || opt.is_freq)
                    result[opt.id] = opt.uint_val;
                else if (opt.is_int)
                    result[opt.id] = opt.int_val;
                else if (opt.is_float)
                    result[opt.id] = opt.float_val;
                else if (opt.is_samplerate)
                    result[opt.id] = opt.samplerate_widget->get_value();
                else if (opt.is_stat)
                    result[opt.id] = nlohmann::json::parse(opt.stat_val);
            }
        }
        return result;
    }

    void OptionsDisplayer::clear()
    {
        std::lock_guard<std::mutex> lock(opts_mtx);
        opts.clear();
    }

    OptDisplayerWarper::OptDisplayerWarper(std::shared_ptr<Block> b) : block(std::move(b))
    {
        // Uses the member, since b has been moved from. The options must exist before set_values
        // can find them.
        add_options(block->get_cfg_list());
        set_values(block->get_cfg());
    }

    int OptDisplayerWarper::draw()
    {
        // The base draw has released opts_mtx by the time it returns. The calls below lock it
        // again themselves, so it must not be held here: a std::mutex cannot be locked twice by
        // one thread.
        nlohmann::json edits = OptionsDisplayer::draw();
        if (edits.empty()) // null, or an object or array without members
            return -1;
        int code = block->set_cfg(edits);
        // Only a positive answer rebuilds the list. For other answers the existing records stay,
        // including the state of their Manual boxes.
        if (code > 0)
        {
            clear();
            add_options(block->get_cfg_list());
        }
        // Runs whatever the answer was, so a value the block refused or adjusted is replaced on
        // screen by the one it holds.
        set_values(block->get_cfg());
        return code;
    }

    void OptDisplayerWarper::update()
    {
        // add_options appends, so without clearing first every option would appear twice.
        clear();
        add_options(block->get_cfg_list());
        set_values(block->get_cfg());
    }
} // namespace corvane::ndsp
