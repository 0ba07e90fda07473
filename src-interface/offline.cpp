/*
 * Draws the offline processing window from one shared pipeline selector. setup() has to make the
 * selector before render() shows anything; render() then lays out its fields and parameter table
 * in each frame, and pressing the button asks it to start the run.
 */
#include "offline.h"
#include "main_ui.h"

#include "core/config.h"
#include "core/i18n.h"
#include "widgets/style.h"

#include <imgui.h>

namespace corvane
{
    namespace offline
    {
        std::unique_ptr<PipelineUISelector> pipeline_selector;
        widgets::TimedMessage error_message;

        void setup()
        {
            pipeline_selector = std::make_unique<PipelineUISelector>(false);
            pipeline_selector->input_file_select.setDefaultDir(corvane_cfg.getValueFromCorvaneDirectories<std::string>("default_input_directory"));
            pipeline_selector->output_dir_select.setDefaultDir(corvane_cfg.getValueFromCorvaneDirectories<std::string>("default_output_directory"));
        }

        void render()
        {
            // Until setup() has run the pointer is null and nothing is drawn.
            if (!pipeline_selector)
                return;
            pipeline_selector->renderSelectionBox(-1.0);
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
            pipeline_selector->drawMainparams();
            ImGui::Spacing();
            ImGui::Spacing();
            pipeline_selector->renderParamTable();

            if (ImGui::Button(tr("Start")))
            {
                // The selector checks the paths (input first) and the chosen input level
                // against the pipeline it hands over; the explorer's processing node runs it.
                std::string error;
                // The window closes only on success; a refused start keeps it open with its
                // selections.
                if (pipeline_selector->startOfflineRun(error))
                    offline_en = false;
                else
                    error_message.set_message(style::theme.red, error);
            }
            // Outside the button's branch, which is entered only in the frame of the press.
            error_message.draw();
        }
    } // namespace offline
} // namespace corvane
