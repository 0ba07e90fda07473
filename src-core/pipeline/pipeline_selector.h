#pragma once

// The choice of a pipeline and the values of its run parameters, as the panels that start
// runs (the auto-track downlinks, the recorder, offline processing) hold it.
//
// This is the plain form: every parameter is edited through the field that fits its JSON
// value (check box, number, text). Parameters come from the configuration's
// "user_interface" / "default_offline_parameters" descriptions and from the selected
// pipeline's own "parameters"; each description's "value" is its starting value.

#include "pipeline/pipeline.h"

#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    class PipelineUISelector
    {
    public:
        struct Parameter
        {
            nlohmann::json description; // the description object it was built from
            nlohmann::json value;       // null until the description or a caller gives one
        };

        pipeline::Pipeline selected_pipeline; // a copy; step parameters may be edited in it
        bool live_mode;
        std::mutex selector_mutex; // keeps selection changes apart from drawing
        std::string search_text;
        std::vector<std::pair<std::string, Parameter>> default_parameters;
        std::vector<std::pair<std::string, Parameter>> pipeline_parameters;

        // Live mode offers only pipelines that run live and leaves out default parameters
        // marked "no_live". Starts on the first loaded pipeline (none when none is loaded).
        explicit PipelineUISelector(bool live);

        // Selects the loaded pipeline with that id; an unknown id logs
        // "Could not find pipeline <id>!" and keeps the selection.
        void select_pipeline(std::string id);
        // Rebuilds the pipeline's parameters after selected_pipeline changed.
        void updateSelectedPipeline();
        // Sets every parameter of that name; names that match none are ignored.
        void try_set_param(std::string name, nlohmann::json value);
        void setParameters(nlohmann::json values);
        // {name: value} of every parameter that has a value; null when none has.
        nlohmann::json getParameters();

        // The pipeline list with a search field; width -1 fills the available width.
        void renderSelectionBox(double width = -1);
        void renderParamTable();
    };
} // namespace corvane
