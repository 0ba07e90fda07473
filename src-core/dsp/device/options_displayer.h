#pragma once

#include "dsp/block.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace corvane::widgets
{
    class DoubleList;
}

namespace corvane::ndsp
{
    // Turns a block's configuration list into a column of widgets, takes current values in
    // and hands back, as JSON, the values the user changed. Draws into whatever window or node
    // body its owner has open; knows nothing of blocks itself.
    class OptionsDisplayer
    {
    public:
        struct OptHolder
        {
            std::string id;
            std::string name;
            bool disable = false;

            bool is_bool = false, is_string = false, is_uint = false, is_int = false, is_float = false, is_freq = false,
                 is_samplerate = false, is_stat = false;
            bool is_picker = false;
            bool is_list = false;
            bool is_range = false;
            bool range_noslider = false;
            bool manual_toggle = false;

            std::vector<double> list_vals;
            std::vector<std::string> list_strs;
            double range_min = 0, range_max = 0, range_step = 0;

            bool bool_val = false;
            std::string string_val;
            uint64_t uint_val = 0;
            int64_t int_val = 0;
            double float_val = 0;
            std::shared_ptr<widgets::DoubleList> samplerate_widget;
            std::string stat_val = "null"; // a statistic's value, kept as compact JSON text
        };

        std::mutex opts_mtx;
        std::vector<OptHolder> opts;
        bool show_stats = false;

        // Appends one option per entry (hidden entries skipped). Throws on an entry without
        // "type"; options appended before it stay.
        void add_options(nlohmann::ordered_json list);
        // Takes current values from an object of key to value; a value of the wrong type is
        // logged and leaves the option unchanged.
        void set_values(nlohmann::json values);
        // Draws every option; the changed values by key, or null when nothing changed.
        nlohmann::json draw();
        void clear();
    };

    // An options editor bound to one block: filled from the block's option list and values,
    // it writes every edit straight back into the block and then shows what the block took.
    class OptDisplayerWarper : public OptionsDisplayer
    {
    public:
        const std::shared_ptr<Block> block;

        // Loads the block's option list and current values.
        explicit OptDisplayerWarper(std::shared_ptr<Block> block);

        // Draws the editor and applies what the user changed with the block's whole-object
        // set_cfg; when its answer is positive (the option list or the ports changed) the
        // list is rebuilt, and the values are reloaded after any applied edit. Returns that
        // answer, or -1 when nothing was edited this frame.
        int draw();
        // Reloads the option list and the values from the block, after anything that may have
        // changed them (start, stop, a change made elsewhere).
        void update();
    };
} // namespace corvane::ndsp
