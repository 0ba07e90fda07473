/*
 * Lets the user choose a pipeline, its input, output and parameters, and turns that choice into an
 * offline processing request on the event bus. The chosen pipeline is held as a copy, so edits to
 * its step parameters stay out of the loaded list. Choosing one rebuilds its parameter rows and,
 * offline, the input levels, then lets the input file's own values override the declared ones. One
 * non-recursive mutex guards this state: the public entry points take it, while the helpers they
 * call expect it to be held already. Favourites live in the configuration as ids and here as
 * positions in the loaded list.
 */
#include "pipeline/pipeline_selector.h"
#include "common/dsp/io/input_file_params.h"
#include "core/config.h"
#include "core/event_bus.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "utils/strings.h"
#include "widgets/imgui_compat.h"
#include "widgets/json_editor.h"
#include "widgets/style.h"

#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <filesystem>

namespace corvane
{
    namespace
    {
        // The icon font's stars.
        const char *const STAR_OUTLINE = "\xef\x80\x86";
        const char *const STAR_FILLED = "\xef\x80\x85";
        const char *const SEARCH_HINT = "Search pipelines";

        // Elements of a stored favourites entry, counted as the list it stands for.
        size_t storedCount(const nlohmann::ordered_json &stored)
        {
            // Null counts as no favourites, and a lone scalar as one entry, so the result can be
            // compared with the size of favourite_indices whatever the configuration holds.
            if (stored.is_array() || stored.is_object())
                return stored.size();
            return stored.is_null() ? 0 : 1;
        }

        // Works on a local copy of the section. A missing entry comes back as null, which
        // rebuildFavourites takes as an empty list.
        nlohmann::ordered_json storedFavourites()
        {
            nlohmann::ordered_json user = corvane_cfg.getSection("user");
            if (user.is_object() && user.contains("favourite_pipelines"))
                return user["favourite_pipelines"];
            return nullptr;
        }
    } // namespace

    PipelineUISelector::PipelineUISelector(bool live)
        : input_file_select(tr("Input File"), tr("Select Input File"), false, false),
          output_dir_select(tr("Output Directory"), tr("Select Output Directory"), true, false), live_mode(live), star_icon(STAR_OUTLINE)
    {
        // The defaults must be in place before updateSelectedPipeline runs below: it looks each
        // declared parameter up among them to decide between setting a default and adding a row.
        nlohmann::ordered_json ui = corvane_cfg.getSection("user_interface");
        if (ui.is_object() && ui.contains("default_offline_parameters"))
        {
            const nlohmann::ordered_json defaults = ui["default_offline_parameters"];
            if (defaults.is_object())
                for (auto &item : defaults.items())
                {
                    // The presence of the key decides, not its value: {"no_live": false} is left
                    // out of live mode too.
                    if (live_mode && item.value().is_object() && item.value().contains("no_live"))
                        continue;
                    default_parameters.push_back({item.key(), params::EditableParameter(nlohmann::json(item.value()))});
                }
        }

        try
        {
            rebuildFavourites(storedFavourites());
        }
        catch (std::exception &)
        {
            favourite_indices.clear(); // a malformed stored list is ignored
        }

        // With no pipeline loaded, selected_pipeline keeps its empty id and no parameter rows or
        // input levels are built.
        if (!pipeline::pipelines.empty())
        {
            selected_pipeline = pipeline::pipelines[0];
            updateSelectedPipeline();
        }
    }

    // A missing setting or one of another type counts as off, where a plain get<bool>() would
    // throw on it.
    bool PipelineUISelector::advancedMode()
    {
        nlohmann::ordered_json mode = corvane_cfg.getSettingValue("user_interface", "advanced_mode");
        return mode.is_boolean() && mode.get<bool>();
    }

    // Turns stored ids into positions in pipeline::pipelines, in stored order; ids that are not
    // loaded are dropped. With a, b, c loaded, ["c", "x", "a"] gives {2, 0}. The positions hold
    // only as long as that vector keeps its order. Anything but null or a list of strings throws
    // after the clear, so a failure leaves the list empty.
    void PipelineUISelector::rebuildFavourites(const nlohmann::ordered_json &stored)
    {
        favourite_indices.clear();
        if (stored.is_null())
            return;
        for (const std::string &id : stored.get<std::vector<std::string>>())
            for (size_t i = 0; i < pipeline::pipelines.size(); i++)
                if (pipeline::pipelines[i].id == id)
                    favourite_indices.push_back((int)i);
    }

    bool PipelineUISelector::contains(std::vector<int> list, int value) { return std::find(list.begin(), list.end(), value) != list.end(); }

    // An unknown id is only logged and the selection stays as it was. The loaded pipeline is
    // copied, so choosing it again also drops edits made to its step parameters.
    void PipelineUISelector::select_pipeline(std::string id)
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        for (const pipeline::Pipeline &p : pipeline::pipelines)
            if (p.id == id)
            {
                selected_pipeline = p;
                updateSelectedPipeline();
                return;
            }
        logger->error("Could not find pipeline %s!", id.c_str());
    }

    // Each level name in input_levels_items ends with a NUL, so counting NULs counts the levels.
    // "baseband\0soft\0" offers 2: indices 0 and 1 are kept when the pipeline changes, 2 goes back
    // to 0.
    void PipelineUISelector::resetInputLevel()
    {
        const int offered = (int)std::count(input_levels_items.begin(), input_levels_items.end(), '\0');
        if (input_level_index < 0 || input_level_index >= offered)
            input_level_index = 0;
    }

    // Rebuilds what depends on selected_pipeline. A declared parameter that shares its key with a
    // default sets that default's value instead of getting a second row, so no key ends up in both
    // lists. It takes no lock itself: select_pipeline and the list drawing call it with
    // selector_mutex held, and locking again would deadlock.
    void PipelineUISelector::updateSelectedPipeline()
    {
        pipeline_parameters.clear();
        const nlohmann::json &declared = selected_pipeline.parameters;
        if (declared.is_object())
            for (auto &item : declared.items())
            {
                const std::string &key = item.key();
                const nlohmann::json &d = item.value();
                // Points into default_parameters, which must not grow or shrink while this loop
                // uses it.
                params::EditableParameter *existing = nullptr;
                for (auto &dp : default_parameters)
                    if (dp.first == key)
                    {
                        existing = &dp.second;
                        break;
                    }

                const bool typed = d.is_object() && d.contains("type");
                if (!live_mode)
                {
                    if (existing == nullptr)
                        pipeline_parameters.push_back({key, params::EditableParameter(d)});
                    else if (d.is_object() && d.contains("value"))
                        existing->setValue(d["value"]); // a pipeline without a value keeps the default's
                }
                else
                {
                    // Live mode is stricter: a new row needs a "type", and a default takes the
                    // declared value only from an entry without one. An untyped entry that matches
                    // no default is dropped.
                    if (existing == nullptr && typed)
                        pipeline_parameters.push_back({key, params::EditableParameter(d)});
                    else if (existing != nullptr && !typed && d.is_object() && d.contains("value"))
                        existing->setValue(d["value"]);
                }
            }

        // What follows concerns the input file and its level, which a live run does not have.
        if (live_mode)
            return;

        input_levels_items.clear();
        // The last level is not offered, since no step would be left to run after it: baseband,
        // soft, frames gives "baseband\0soft\0". Item i is always steps[i], which
        // prepareOfflineRun relies on. Writing i + 1 < size() also keeps an empty step list from
        // wrapping around.
        if (!selected_pipeline.id.empty())
            for (size_t i = 0; i + 1 < selected_pipeline.steps.size(); i++)
                input_levels_items += selected_pipeline.steps[i].level + '\0';
        resetInputLevel();

        // Comes last so that values read from the chosen file win over those the pipeline
        // declares.
        if (!declared.is_null() && !declared.empty())
            getParamsFromInput();
    }

    // A path that is empty, missing, unreadable or a directory changes nothing and raises no
    // error. The caller holds selector_mutex, which is why values go through try_set_param and not
    // setParameters.
    void PipelineUISelector::getParamsFromInput()
    {
        const std::string path = input_file_select.getPath();
        std::error_code ec;
        const auto status = std::filesystem::status(path, ec);
        if (ec || !std::filesystem::exists(status) || std::filesystem::is_directory(status))
            return;
        // Starts as null; unless it has become an object, no parameter is touched.
        nlohmann::json found;
        try_get_params_from_input_file(found, path);
        if (found.is_object())
            for (auto &item : found.items())
                try_set_param(item.key(), item.value());
    }

    // Names that match no row are ignored, so a file or caller may offer more values than the
    // pipeline uses. Expects selector_mutex to be held.
    void PipelineUISelector::try_set_param(std::string name, nlohmann::json value)
    {
        for (auto &p : default_parameters)
            if (p.first == name)
                p.second.setValue(value);
        for (auto &p : pipeline_parameters)
            if (p.first == name)
                p.second.setValue(value);
    }

    void PipelineUISelector::setParameters(nlohmann::json values)
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        if (!values.is_object())
            return;
        for (auto &item : values.items())
            try_set_param(item.key(), item.value());
    }

    // Takes selector_mutex, so it must not be called with the lock held. With no parameters at all
    // the result is null, not an empty object.
    nlohmann::json PipelineUISelector::getParameters()
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        nlohmann::json values;
        for (auto &p : default_parameters)
            values[p.first] = p.second.getValue();
        for (auto &p : pipeline_parameters)
            values[p.first] = p.second.getValue();
        return values;
    }

    // Draws one row and handles both clicks on it: on the star to add or remove a favourite,
    // elsewhere to select the pipeline. The caller holds selector_mutex and has the list box open.
    void PipelineUISelector::drawRow(int index, const std::string &label, bool in_favourites)
    {
        const pipeline::Pipeline &p = pipeline::pipelines[(size_t)index];
        if (!search_text.empty() && !isStringPresent(p.name, search_text))
            return;
        if (live_mode && !p.live)
            return;

        // Selectable flips flag on a click, so flag != current means "clicked" for either state:
        // false becomes true on another row, true becomes false on the selected one.
        const bool current = p.id == selected_pipeline.id;
        bool flag = current;
        ImGui::Selectable(label.c_str(), &flag, ImGuiSelectableFlags_AllowItemOverlap);
        // ImGui's item queries refer to the item drawn last, so hover state and rectangle are read
        // before the star is drawn.
        const bool hovered = ImGui::IsItemHovered();
        const float star_offset = (float)(int)(ImGui::GetItemRectSize().x - 25);
        // The star's place is counted from the list's left edge, the label from the row's.
        const float label_room = ImGui::GetWindowPos().x - ImGui::GetScrollX() + star_offset - ImGui::GetItemRectMin().x;
        bool favourite = in_favourites || contains(favourite_indices, index);
        // In the full list a favourite always shows its star; in the favourites section, where it
        // would say nothing new, it appears on hover only.
        const bool star_drawn = hovered || (!in_favourites && favourite);

        if (star_drawn)
        {
            // A transparent star is drawn first to give the hover test an item at that place. The
            // visible one is drawn over it once a click has settled whether it is filled.
            ImGui::SameLine(star_offset);
            ImGui::TextColored(ImVec4(0, 0, 0, 0), "%s", star_icon.c_str());
            // The click itself is registered by the row beneath; it counts for the star when the
            // pointer is over the star.
            const bool star_clicked = flag != current && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenOverlapped);
            if (star_clicked)
            {
                // Must live as long as stored is used: that is a reference into the shared
                // configuration, and operator[] creates the entry when it is missing.
                auto edit = corvane_cfg.lockForEdit();
                nlohmann::ordered_json &stored = corvane_cfg.main_cfg["user"]["favourite_pipelines"];
                // Both the configuration and favourite_indices are changed here, so this edit adds
                // no difference to the count comparison in renderSelectionBox.
                if (favourite)
                {
                    auto it = std::find(favourite_indices.begin(), favourite_indices.end(), index);
                    if (it != favourite_indices.end())
                        favourite_indices.erase(it);
                    // By value: positions differ once a stored pipeline is no longer loaded.
                    if (stored.is_array())
                        for (size_t i = 0; i < stored.size(); i++)
                            if (stored[i].is_string() && stored[i].get<std::string>() == p.id)
                            {
                                stored.erase(i);
                                break;
                            }
                    return; // nothing else this frame: no star, no selection change
                }
                try
                {
                    // A null entry becomes an array on the first push_back; an entry of another
                    // type throws. Storing first means that a throw leaves favourite_indices and
                    // the star as they were.
                    stored.push_back(p.id);
                    favourite_indices.push_back(index);
                    favourite = true;
                }
                catch (std::exception &e)
                {
                    logger->error("Could not add the favourite: %s", e.what());
                }
                // Undoes the row's flip, so that a click on the star does not also select the
                // pipeline.
                flag = current;
            }
            ImGui::SameLine(star_offset);
            star_icon = favourite ? STAR_FILLED : STAR_OUTLINE;
            // The theme's gold: a fixed one was about 2.5 to 1 on the Light theme's rows.
            ImGui::TextColored(style::theme.yellow.Value, "%s", star_icon.c_str());
            star_icon = STAR_OUTLINE;
        }

        // A name longer than the row (the star covers its end) is read whole on hover.
        if (hovered && ImGui::CalcTextSize(p.name.c_str()).x > label_room)
            ImGui::SetTooltip("%s", p.name.c_str());

        // A click on the row already selected lands here too and reloads the pipeline as it was
        // loaded, dropping edits to its step parameters.
        if (flag != current)
        {
            selected_pipeline = p;
            // An exception caught here cannot skip the caller's EndListBox, which ImGui needs
            // after a successful BeginListBox. The new pipeline stays selected even then.
            try
            {
                updateSelectedPipeline();
            }
            catch (std::exception &e)
            {
                logger->error("Could not choose pipeline %s: %s", p.id.c_str(), e.what());
            }
        }
        if (flag)
            ImGui::SetItemDefaultFocus();
    }

    // A width of -1 leaves the sizes to ImGui.
    void PipelineUISelector::renderSelectionBox(double width)
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        if (width != -1)
            ImGui::SetNextItemWidth((float)width);
        ImGui::InputTextWithHint("##pipelinesearchbox", tr(SEARCH_HINT), &search_text);
        // SetNextItemWidth holds for a single item, so the list box needs its own call after the
        // search box has used up the first.
        if (width != -1)
            ImGui::SetNextItemWidth((float)width);

        // Favourites changed by another selector.
        const nlohmann::ordered_json stored = storedFavourites();
        // Only the counts are compared: with 3 ids stored and 2 positions here, the list is
        // rebuilt before any row is drawn.
        if (storedCount(stored) != favourite_indices.size())
        {
            try
            {
                rebuildFavourites(stored);
            }
            catch (std::exception &e)
            {
                logger->error("Ignoring the stored favourite pipelines: %s", e.what());
            }
        }

        if (!ImGui::BeginListBox("##pipelineslistbox"))
            return;

        bool any_favourite = !favourite_indices.empty();
        // In live mode drawRow hides pipelines that are not live, so the section is shown only if
        // at least one favourite is; otherwise its header would stand over nothing.
        if (live_mode)
        {
            any_favourite = false;
            for (int i : favourite_indices)
                any_favourite = any_favourite || pipeline::pipelines[(size_t)i].live;
        }
        if (any_favourite)
        {
            if (ImGui::CollapsingHeader(tr("Favourites"), ImGuiTreeNodeFlags_DefaultOpen))
            {
                ImGui::Spacing();
                const std::vector<int> favourites = favourite_indices; // rows may change the list
                // ImGui derives a row's identity from its label. The "##fav" suffix is not
                // displayed but keeps this row apart from the one with the same name in the full
                // list.
                for (int i : favourites)
                    drawRow(i, pipeline::pipelines[(size_t)i].name + "##fav", true);
            }
            ImGui::Spacing();
            ImGui::Separator();
            ImGui::Spacing();
            ImGui::Spacing();
        }

        for (size_t i = 0; i < pipeline::pipelines.size(); i++)
            drawRow((int)i, pipeline::pipelines[i].name, false);
        ImGui::EndListBox();
    }

    void PipelineUISelector::drawMainparams()
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        if (!ImGui::BeginTable("##pipelinesmainoptions", 2))
            return;
        ImGui::TableSetupColumn("##pipelinesmaincolumn1", ImGuiTableColumnFlags_WidthFixed, (float)(int)ImGui::CalcTextSize("Output Directory").x);
        ImGui::TableSetupColumn("##pipelinesmaincolumn2", ImGuiTableColumnFlags_WidthStretch);

        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(tr("Input File"));
        ImGui::TableSetColumnIndex(1);
        if (input_file_select.draw(""))
        {
            // Caught here so that the rest of the table and its EndTable still follow.
            try
            {
                getParamsFromInput();
            }
            catch (std::exception &e)
            {
                logger->error("Could not use what %s tells about itself: %s", input_file_select.getPath().c_str(), e.what());
            }
        }

        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(tr("Output Directory"));
        ImGui::TableSetColumnIndex(1);
        output_dir_select.draw("");

        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::TextUnformatted(tr("Input Level"));
        ImGui::TableSetColumnIndex(1);
        // Combo expects NUL-terminated items with an empty one at the end; the terminator of
        // c_str() supplies that last NUL.
        ImGui::Combo("##pipelinelevel", &input_level_index, input_levels_items.c_str());
        ImGui::EndTable();
    }

    void PipelineUISelector::drawMainparamsLive()
    {
        ImGui::TextUnformatted(tr("Output Directory :"));
        output_dir_select.draw("");
        ImGui::Spacing();
    }

    // Locks in two separate stretches, one for each group of rows, with the advanced-mode setting
    // read in between without the lock.
    void PipelineUISelector::renderParamTable()
    {
        {
            // Rows are drawn under the lock too, so a selection made on another thread
            // never rebuilds them half-way through a frame.
            std::lock_guard<std::mutex> lock(selector_mutex);
            if (ImGui::BeginTable("##pipelineoptions", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
            {
                // The same weight for both columns splits the width evenly.
                const float weight = ImGui::CalcTextSize(tr("Output Directory")).x;
                ImGui::TableSetupColumn("##pipelinesmaincolumn1", ImGuiTableColumnFlags_WidthStretch, weight);
                ImGui::TableSetupColumn("##pipelinesmaincolumn2", ImGuiTableColumnFlags_WidthStretch, weight);
                for (auto &p : default_parameters)
                    p.second.draw();
                for (auto &p : pipeline_parameters)
                    p.second.draw();
                ImGui::EndTable();
            }
        }

        if (!advancedMode())
            return;
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5 * ui_scale);
        imgui_compat::SeparatorText(tr("Advanced Parameters"));
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 5 * ui_scale);
        {
            std::lock_guard<std::mutex> lock(selector_mutex);
            // The editor works directly on the selected copy, so changes go into the next prepared
            // run and last until a pipeline is selected again.
            for (auto &step : selected_pipeline.steps)
            {
                // The first step reads the input and has no module: its level names it, and
                // gives its editor an identity of its own.
                const std::string label = step.module.empty() ? step.level : step.module;
                if (!widgets::JSONTableEditor(step.parameters, label.c_str()))
                    continue;
                // Reset: the step's parameters as the loaded description has them.
                nlohmann::json restored;
                // Through a const reference operator[] cannot add a missing key and must not be
                // asked for one, hence the contains check before each access. If any level is
                // absent, restored stays null and the step ends up with null parameters.
                const nlohmann::ordered_json &all = pipeline::pipelines_json;
                if (all.contains(selected_pipeline.id) && all[selected_pipeline.id].is_object() && all[selected_pipeline.id].contains("work"))
                {
                    const nlohmann::ordered_json &work = all[selected_pipeline.id]["work"];
                    if (work.is_object() && work.contains(step.level) && work[step.level].is_object() && work[step.level].contains("parameters"))
                        restored = nlohmann::json(work[step.level]["parameters"]);
                }
                step.parameters = restored;
            }
        }
        ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 5 * ui_scale);
    }

    // Checks the choices and gathers them into a request; on refusal it returns nullopt with a
    // translated reason in error. It may create the output directory, but starts nothing.
    std::optional<pipeline::events::OfflineProcessingRequestEvent> PipelineUISelector::prepareOfflineRun(std::string &error)
    {
        // Has to come before the lock further down, because getParameters takes the same mutex.
        nlohmann::json parameters = getParameters();
        if (!input_file_select.isValid())
        {
            error = tr("Input file is invalid!");
            return std::nullopt;
        }
        if (!output_dir_select.isValid())
        {
            // A folder that is not there yet is made, as the command line does; only a path
            // that cannot be a folder is refused.
            const std::string wanted = output_dir_select.getPath();
            std::error_code ec;
            // A path that exists and was still found invalid cannot be made into a folder, so only
            // a missing one goes on to be created.
            if (wanted.empty() || std::filesystem::exists(wanted, ec))
            {
                error = tr("Output folder is invalid!");
                return std::nullopt;
            }
            // create_directories can return false without an error code when it created nothing;
            // the message then names the path instead of a system error.
            if (!std::filesystem::create_directories(wanted, ec) || ec)
            {
                error = std::string(tr("Could not create the output folder!")) + " " + (ec ? ec.message() : wanted);
                return std::nullopt;
            }
        }
        // Held until the return, so that pipeline and level index belong to the same selection
        // even if another thread calls select_pipeline.
        std::lock_guard<std::mutex> lock(selector_mutex);
        pipeline::events::OfflineProcessingRequestEvent run;
        run.pipeline = selected_pipeline;
        // The index counts the offered levels, which follow the order of steps: 1 in baseband,
        // soft, frames gives "soft". An index outside the steps leaves input_level as constructed.
        if (input_level_index >= 0 && (size_t)input_level_index < selected_pipeline.steps.size())
            run.input_level = selected_pipeline.steps[(size_t)input_level_index].level;
        run.input_file = input_file_select.getPath();
        run.output_dir = output_dir_select.getPath();
        run.parameters = parameters;
        return run;
    }

    // True means that the request was fired, not that a run succeeded. The selector's lock is
    // already released by then, so handlers of the event can call back into the selector.
    bool PipelineUISelector::startOfflineRun(std::string &error)
    {
        auto run = prepareOfflineRun(error);
        if (!run)
            return false;
        eventBus->fire_event<pipeline::events::OfflineProcessingRequestEvent>(*run);
        return true;
    }
} // namespace corvane
