#pragma once

// The pipeline choice and parameter editor of the user interface: a searchable list of the
// loaded pipelines with favourites, the input file, output folder and input level of an
// offline run, and the table of the run's parameters (the configuration's default offline
// parameters, then the ones the chosen pipeline declares), with editors of every step's
// module parameters in advanced mode.
//
// An offline selector describes a run over a file; a live one only offers pipelines that can
// run live and leaves out default parameters marked "no_live". Owners that restore a saved
// choice call select_pipeline, then setParameters; getParameters gives the values of a run.
// All of it runs on the user-interface thread, except select_pipeline, setParameters and
// getParameters, which other threads may call: the selector's mutex keeps them apart from
// the drawing.

#include "pipeline/pipeline.h"
#include "pipeline/params.h"
#include "widgets/file_select.h"

#include <nlohmann/json.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane
{
    namespace pipeline
    {
        namespace events
        {
            // An offline run the user started: the pipeline (with the user's step edits),
            // the level the input file is at, the file, the output folder and the run's
            // parameters. The explorer's offline processing takes it from here.
            struct OfflineProcessingRequestEvent
            {
                Pipeline pipeline;
                std::string input_level;
                std::string input_file;
                std::string output_dir;
                nlohmann::json parameters;
            };
        } // namespace events
    } // namespace pipeline

    class PipelineUISelector
    {
    public:
        FileSelectWidget input_file_select;
        FileSelectWidget output_dir_select;
        pipeline::Pipeline selected_pipeline; // a copy: the step editors change only this
        int input_level_index = 0;
        bool live_mode;
        std::string star_icon;
        std::vector<int> favourite_indices; // into pipeline::pipelines, in the stored order
        std::mutex selector_mutex;
        std::string input_levels_items; // NUL-separated
        std::string search_text;
        std::vector<std::pair<std::string, params::EditableParameter>> default_parameters;
        std::vector<std::pair<std::string, params::EditableParameter>> pipeline_parameters;

    public:
        explicit PipelineUISelector(bool live);

        // Chooses a loaded pipeline by its ID; an unknown ID is logged and changes nothing.
        void select_pipeline(std::string id);
        // Rebuilds the parameter list for selected_pipeline (the caller holds the mutex).
        void updateSelectedPipeline();
        // What the input file tells about itself (rate, format, frequency, time) overrides
        // the parameters of those names.
        void getParamsFromInput();
        // Sets every parameter of that name; a name that matches none is ignored.
        void try_set_param(std::string name, nlohmann::json value);
        void setParameters(nlohmann::json values);
        // Every parameter's value by name (null when there are none at all).
        nlohmann::json getParameters();
        bool contains(std::vector<int> list, int value);

        // Whether the configuration's "advanced_mode" setting is on, read at every frame.
        bool advancedMode();

        // The search box and the list; a width of -1 keeps Dear ImGui's default widths.
        void renderSelectionBox(double width = -1);
        // Input file, output folder and input level of an offline selector.
        void drawMainparams();
        // The output folder of a live selector.
        void drawMainparamsLive();
        // The parameter rows, then the step editors in advanced mode.
        void renderParamTable();

        // The offline run the selector describes now: nothing, with `error` set to the
        // translation of "Input file is invalid!" or "Output folder is invalid!", when a path
        // is not valid (the input is checked first). An output folder that does not exist
        // yet is created; one that cannot be gives "Could not create the output folder!" and
        // the reason.
        std::optional<pipeline::events::OfflineProcessingRequestEvent> prepareOfflineRun(std::string &error);
        // Hands that run to the offline processing (OfflineProcessingRequestEvent); false,
        // with `error` set, when it could not be prepared.
        bool startOfflineRun(std::string &error);

    private:
        void rebuildFavourites(const nlohmann::ordered_json &stored);
        void drawRow(int index, const std::string &label, bool in_favourites);
        void resetInputLevel();
    };
} // namespace corvane
