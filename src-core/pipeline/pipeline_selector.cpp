#include "pipeline/pipeline_selector.h"

#include "core/config.h"
#include "core/logger.h"
#include "utils/strings.h"

#include <imgui.h>

#include <cstring>

namespace corvane
{
    namespace
    {
        PipelineUISelector::Parameter parameterFrom(const nlohmann::json &description)
        {
            PipelineUISelector::Parameter p;
            p.description = description;
            if (description.is_object() && description.contains("value"))
                p.value = description["value"];
            return p;
        }

        // The field fitting the value's JSON type; true when the user changed it.
        bool drawValueField(const std::string &id, nlohmann::json &value)
        {
            ImGui::SetNextItemWidth(-1);
            if (value.is_boolean())
            {
                bool v = value.get<bool>();
                if (ImGui::Checkbox(id.c_str(), &v))
                {
                    value = v;
                    return true;
                }
            }
            else if (value.is_number_integer())
            {
                int64_t v = value.get<int64_t>();
                if (ImGui::InputScalar(id.c_str(), ImGuiDataType_S64, &v))
                {
                    value = v;
                    return true;
                }
            }
            else if (value.is_number())
            {
                double v = value.get<double>();
                if (ImGui::InputDouble(id.c_str(), &v))
                {
                    value = v;
                    return true;
                }
            }
            else if (value.is_string() || value.is_null())
            {
                std::string text = value.is_string() ? value.get<std::string>() : std::string();
                char buf[512] = {};
                std::strncpy(buf, text.c_str(), sizeof(buf) - 1);
                if (ImGui::InputText(id.c_str(), buf, sizeof(buf)))
                {
                    value = std::string(buf);
                    return true;
                }
            }
            else
                ImGui::TextUnformatted(value.dump().c_str());
            return false;
        }
    } // namespace

    PipelineUISelector::PipelineUISelector(bool live) : live_mode(live)
    {
        nlohmann::ordered_json defaults;
        nlohmann::ordered_json section = corvane_cfg.getSection("user_interface");
        if (section.is_object() && section.contains("default_offline_parameters"))
            defaults = section["default_offline_parameters"];
        if (defaults.is_object())
        {
            for (auto &item : defaults.items())
            {
                if (live_mode && item.value().is_object() && item.value().contains("no_live"))
                    continue;
                default_parameters.push_back({item.key(), parameterFrom(nlohmann::json(item.value()))});
            }
        }
        if (!pipeline::pipelines.empty())
        {
            selected_pipeline = pipeline::pipelines[0];
            updateSelectedPipeline();
        }
    }

    void PipelineUISelector::select_pipeline(std::string id)
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        for (auto &p : pipeline::pipelines)
        {
            if (p.id == id)
            {
                selected_pipeline = p;
                updateSelectedPipeline();
                return;
            }
        }
        logger->error("Could not find pipeline %s!", id.c_str());
    }

    void PipelineUISelector::updateSelectedPipeline()
    {
        pipeline_parameters.clear();
        if (!selected_pipeline.parameters.is_object())
            return;
        for (auto &item : selected_pipeline.parameters.items())
        {
            const nlohmann::json &d = item.value();
            bool typed = d.is_object() && d.contains("type");
            Parameter *existing = nullptr;
            for (auto &dp : default_parameters)
                if (dp.first == item.key())
                {
                    existing = &dp.second;
                    break;
                }
            if (existing == nullptr)
            {
                if (!live_mode || typed)
                    pipeline_parameters.push_back({item.key(), parameterFrom(d)});
            }
            else if (d.is_object() && d.contains("value") && (!live_mode || !typed))
                existing->value = d["value"];
        }
    }

    void PipelineUISelector::try_set_param(std::string name, nlohmann::json value)
    {
        for (auto &p : default_parameters)
            if (p.first == name)
                p.second.value = value;
        for (auto &p : pipeline_parameters)
            if (p.first == name)
                p.second.value = value;
    }

    void PipelineUISelector::setParameters(nlohmann::json values)
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        if (!values.is_object())
            return;
        for (auto &item : values.items())
            try_set_param(item.key(), item.value());
    }

    nlohmann::json PipelineUISelector::getParameters()
    {
        nlohmann::json out;
        for (auto *list : {&default_parameters, &pipeline_parameters})
            for (auto &p : *list)
                if (!p.second.value.is_null())
                    out[p.first] = p.second.value;
        return out;
    }

    void PipelineUISelector::renderSelectionBox(double width)
    {
        std::lock_guard<std::mutex> lock(selector_mutex);
        ImGui::SetNextItemWidth(width < 0 ? -1.0f : (float)width);
        std::string preview = selected_pipeline.name.empty() ? selected_pipeline.id : selected_pipeline.name;
        if (ImGui::BeginCombo("##pipelineselectorcombo", preview.c_str()))
        {
            char buf[256] = {};
            std::strncpy(buf, search_text.c_str(), sizeof(buf) - 1);
            ImGui::SetNextItemWidth(-1);
            if (ImGui::InputTextWithHint("##pipelineselectorsearch", "Search", buf, sizeof(buf)))
                search_text = buf;
            for (auto &p : pipeline::pipelines)
            {
                if (live_mode && !p.live)
                    continue;
                if (!isStringPresent(p.name, search_text) && !isStringPresent(p.id, search_text))
                    continue;
                std::string label = (p.name.empty() ? p.id : p.name) + "##" + p.id;
                if (ImGui::Selectable(label.c_str(), p.id == selected_pipeline.id))
                {
                    selected_pipeline = p;
                    updateSelectedPipeline();
                }
            }
            ImGui::EndCombo();
        }
    }

    void PipelineUISelector::renderParamTable()
    {
        if (!ImGui::BeginTable("##pipelineselectorparams", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_Borders))
            return;
        for (auto *list : {&default_parameters, &pipeline_parameters})
        {
            for (auto &p : *list)
            {
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                std::string name = p.first;
                if (p.second.description.is_object() && p.second.description.contains("name") && p.second.description["name"].is_string())
                    name = p.second.description["name"].get<std::string>();
                ImGui::TextUnformatted(name.c_str());
                if (p.second.description.is_object() && p.second.description.contains("description") &&
                    p.second.description["description"].is_string() && ImGui::IsItemHovered())
                    ImGui::SetTooltip("%s", p.second.description["description"].get<std::string>().c_str());
                ImGui::TableSetColumnIndex(1);
                drawValueField("##param_" + p.first, p.second.value);
            }
        }
        ImGui::EndTable();
    }
} // namespace corvane
