/*
 * Draws the export and import sections of the tracking tab and carries out both actions. The draw
 * methods only report a button press and leave calling do_export or do_import to their caller.
 * Export checks the inputs and builds the whole JSON document on the calling thread; a pool task
 * then asks for the file name, writes the document and posts the result to export_outcome, which
 * draw_export moves into export_message. Import runs wholly on the calling thread and applies the
 * chosen groups in turn. The rotator pointer may be null in both.
 */
#include "import_export.h"
#include "main_ui.h"

#include "common/dsp_source_sink/dsp_sample_source.h"
#include "core/config.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/net/listen_address.h"
#include "db/db_handler.h"
#include "tracking/tracking_ui.h"
#include "libs/ctpl/ctpl.h"
#include "utils/json.h"
#include "widgets/backend_hooks.h"
#include "widgets/style.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

#include <filesystem>

namespace corvane
{
    namespace
    {
        // The address the station will listen on; empty for one it will not take, which counts
        // as reachable: the warning then errs on the side of caution, and the station refuses
        // it at its start anyway.
        std::string listenAddressOf(const std::string &address)
        {
            try
            {
                return net::normalizeListenAddress(address);
            }
            catch (const std::exception &)
            {
                return "";
            }
        }

        // The recorder's saved spectrum settings; a value that is absent or of another type
        // gives the default.
        template <typename T>
        T savedFftSetting(const nlohmann::json &state, const char *key, T def)
        {
            // contains() must come before the [], because reading an absent key of a const
            // nlohmann object that way is undefined behaviour. A null state, as without a
            // database, fails is_object() and gives the default.
            return state.is_object() && state.contains(key) ? getValueOrDefault<T>(state[key], def) : def;
        }

        // The tracked objects of an imported file: under "tracking" as this tab writes them,
        // or at the top as the command-line program reads them.
        const nlohmann::ordered_json &trackedList(const nlohmann::ordered_json &doc, const nlohmann::ordered_json &tracking)
        {
            // The result is a reference into the caller's document, which must outlive it. The
            // list under "tracking" wins when the file has both.
            if (tracking.is_object() && tracking.contains("tracked_objects"))
                return tracking["tracked_objects"];
            if (doc.is_object() && doc.contains("tracked_objects"))
                return doc["tracked_objects"];
            return tracking.at("tracked_objects"); // the "not found" error
        }
    } // namespace

    void TrackingImportExport::makeSource(const std::string &type)
    {
        dsp::SourceDescriptor desc;
        desc.type = type;
        desc.flag = true;
        // An unknown type makes at() throw before `source` is assigned, so the previous source
        // stays in place.
        source = dsp::dsp_sources_registry.at(type).getInstance(desc);
    }

    TrackingImportExport::TrackingImportExport()
        : output_dir_select("exportoutputdirectory", tr("Output Directory"), true), initial_frequency(tr("Inital Frequency"), 100000000, "Hz"),
          import_file_select("importconfigfile", tr("Import Config"), false)
    {
        // The registry is shared, so it is filled only while empty; a later instance of this class
        // finds the sources already there.
        if (dsp::dsp_sources_registry.empty())
            dsp::registerAllSources();
        if (!dsp::dsp_sources_registry.empty())
            makeSource(dsp::dsp_sources_registry.begin()->first);
        for (auto &entry : dsp::dsp_sources_registry)
        {
            if (entry.first == "remote")
                continue;
            // Both containers are filled in the same pass, so the index the combo gives fits
            // either. ImGui takes the items as one string, each ended by a NUL and the whole by
            // one more: "a" and "b" become a, NUL, b, NUL, NUL.
            source_names.push_back(entry.first);
            source_names_str += entry.first + '\0';
        }
        source_names_str += '\0';
        output_dir_select.setPath(corvane_cfg.getValueFromCorvaneDirectories<std::string>("live_processing_path"));
    }

    bool TrackingImportExport::draw_export()
    {
        // This comes before the header test so that the worker's result is picked up even while
        // the section is collapsed.
        export_outcome->deliverTo(export_message);

        if (!ImGui::CollapsingHeader(tr("Export to CLI"), ImGuiTreeNodeFlags_DefaultOpen))
            return false;

        initial_frequency.draw();
        if (ImGui::Combo(tr("Source"), &selected_source, source_names_str.c_str()) && selected_source >= 0 && selected_source < (int)source_names.size())
        {
            try
            {
                makeSource(source_names[selected_source]);
            }
            catch (std::exception &e)
            {
                logger->error("Could not make a source of type %s : %s", source_names[selected_source].c_str(), e.what());
            }
        }
        tracking_ui::inputTextWithHint(tr("Source ID"), "[Auto]", source_id);
        if (source)
            source->drawControlUI();

        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();

        tracking_ui::inputTextWithHint(tr("HTTP Server"), "[Disabled]", http_server);
        if (!http_server.empty() && !net::isLoopbackAddress(listenAddressOf(http_server)))
            ImGui::TextColored(style::theme.yellow, "%s", tr("The status page will be reachable from other machines, without a login"));
        // The entry leaves room for its browse button (an icon and "Open") and the label.
        const ImGuiStyle &st = ImGui::GetStyle();
        const float browse = ImGui::CalcTextSize("MM Open").x + 2 * st.FramePadding.x;
        // In a width of 600, with a browse button of 80, a label of 120 and a spacing of 8, the
        // entry gets 600 - 80 - 120 - 16 = 384.
        ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x - browse - ImGui::CalcTextSize(tr("Output Directory")).x - 2 * st.ItemSpacing.x);
        output_dir_select.draw("");
        ImGui::SameLine();
        ImGui::TextUnformatted(tr("Output Directory"));
        ImGui::Checkbox(tr("FFT Enable"), &fft_enable);

        // The press is kept until the message has been drawn under the button, then returned.
        bool pressed = ImGui::Button(tr("Export Config"));
        export_message.draw();
        return pressed;
    }

    bool TrackingImportExport::draw_import()
    {
        if (!ImGui::CollapsingHeader(tr("Import from CLI")))
            return false;
        import_file_select.draw("");
        ImGui::Checkbox(tr("Import Scheduler Options"), &import_scheduler_options);
        ImGui::SameLine();
        ImGui::Checkbox(tr("Import Rotator Settings"), &import_rotator_settings);
        ImGui::SameLine();
        ImGui::Checkbox(tr("Import Tracked Objects"), &import_tracked_objects);
        ImGui::Spacing();
        bool pressed = ImGui::Button(tr("Import"));
        import_message.draw();
        return pressed;
    }

    nlohmann::ordered_json TrackingImportExport::buildExport(AutoTrackScheduler &scheduler, ObjectTracker &tracker, std::shared_ptr<rotator::RotatorHandler> rotator,
                                                             const std::string &rotator_type)
    {
        nlohmann::ordered_json doc;
        // The source's own settings go in first and the keys below are written over them, so a
        // setting named "samplerate" gives way to the rate the source reports. `source` must not
        // be null here; do_export tests it before the call.
        nlohmann::ordered_json params = nlohmann::ordered_json(source->get_settings());
        if (!params.is_object())
            params = nlohmann::ordered_json::object();
        params["source"] = source_names.at(selected_source);
        params["samplerate"] = source->get_samplerate();
        params["initial_frequency"] = initial_frequency.get();
        params["fft_enable"] = fft_enable;
        if (!source_id.empty())
            params["source_id"] = source_id;
        if (fft_enable)
        {
            // A saved state holding only an "fft_size" of 4096 exports 4096 and the defaults for
            // the other four; without a database all five are defaults.
            nlohmann::json state = db ? db->get_user_json("recorder_state", nullptr) : nlohmann::json();
            params["fft_size"] = savedFftSetting<int>(state, "fft_size", 8192);
            params["fft_rate"] = savedFftSetting<int>(state, "fft_rate", 120);
            params["fft_avgn"] = savedFftSetting<double>(state, "fft_avgn", 10.0);
            params["fft_min"] = savedFftSetting<double>(state, "fft_min", -110.0);
            params["fft_max"] = savedFftSetting<double>(state, "fft_max", 0.0);
        }
        doc["parameters"] = params;
        doc["finish_processing"] = corvane_cfg.getSettingValue("user_interface", "finish_processing_after_live");
        doc["output_folder"] = output_dir_select.getPath();
        if (!http_server.empty())
            doc["http_server"] = http_server;
        doc["qth"]["lat"] = corvane_cfg.getSettingValue("corvane_general", "qth_lat");
        doc["qth"]["lon"] = corvane_cfg.getSettingValue("corvane_general", "qth_lon");
        doc["qth"]["alt"] = corvane_cfg.getSettingValue("corvane_general", "qth_alt");

        nlohmann::ordered_json tracked = trackedObjectsToJson(scheduler.getTracked());
        nlohmann::ordered_json &tracking = doc["tracking"];
        tracking["rotator_algo"] = nlohmann::ordered_json(tracker.getRotatorConfig());
        tracking["autotrack_cfg"] = scheduler.getAutoTrackCfg();
        if (rotator)
        {
            nlohmann::ordered_json settings = nlohmann::ordered_json(rotator->get_settings());
            tracking["rotator_config"][rotator->get_id()] = settings;
            // Import compares this value with the handler's id before it takes "rotator_cfg".
            // Where an option name differs from the id, the entry under "rotator_config" is the
            // one that matches.
            tracking["rotator_type"] = rotator_type.empty() ? rotator->get_id() : rotator_type;
            tracking["rotator_cfg"] = settings;
        }
        // This last write through `tracking` has to come before `doc` gains another key:
        // ordered_json keeps its members in a vector, and adding one can move them and leave the
        // reference dangling.
        tracking["tracked_objects"] = tracked;
        doc["tracked_objects"] = tracked;
        return doc;
    }

    void TrackingImportExport::do_export(AutoTrackScheduler &scheduler, ObjectTracker &tracker, std::shared_ptr<rotator::RotatorHandler> rotator,
                                         const std::string &rotator_type)
    {
        std::error_code ec;
        // With an error_code, a path that cannot be examined counts as no directory instead of
        // throwing out of the frame.
        if (output_dir_select.getPath().empty() || !std::filesystem::is_directory(output_dir_select.getPath(), ec))
        {
            export_message.set_message(style::theme.red, tr("Please select a valid output directory first"));
            return;
        }
        if (!source || source->get_samplerate() == 0)
        {
            export_message.set_message(style::theme.red, tr("Please set a valid samplerate first"));
            return;
        }
        if (!http_server.empty())
            net::warnUnlessLoopback(listenAddressOf(http_server), "The exported status server " + http_server, "reads the status");

        // Built before the task starts, so the scheduler, tracker and rotator are read on this
        // thread and the worker needs only its copy of the document.
        nlohmann::ordered_json doc = buildExport(scheduler, tracker, rotator, rotator_type);
        // The task shares ownership of the outcome and does not capture `this`, so it can still
        // post after this object is gone. The colours are copied so that the worker does not read
        // the theme.
        std::shared_ptr<PostedMessage> outcome = export_outcome;
        ImColor red = style::theme.red, green = style::theme.green;
        ui_thread_pool->push([doc, outcome, red, green](int) {
            try
            {
                // The call returns the chosen path, so waiting for the user holds up a pool thread
                // and not the drawing. An empty path ends the task with nothing written and no
                // message.
                std::string path = backend::saveFileDialog({{"JSON Files", "*.json"}}, "", "autotrack.cfg");
                if (path.empty())
                    return;
                writeTrackingExport(path, doc);
                outcome->post(green, tr("Successfully exported config"));
            }
            catch (std::exception &e)
            {
                logger->error("Tracking export error: %s", e.what());
                outcome->post(red, std::string(tr("Error exporting config!")) + " " + e.what());
            }
        });
    }

    void writeTrackingExport(const std::string &path, const nlohmann::ordered_json &document) { saveJsonFile(path, document); }

    void TrackingImportExport::do_import(AutoTrackScheduler &scheduler, ObjectTracker &tracker, std::shared_ptr<rotator::RotatorHandler> rotator)
    {
        std::error_code ec;
        if (import_file_select.getPath().empty() || !std::filesystem::is_regular_file(import_file_select.getPath(), ec))
        {
            import_message.set_message(style::theme.red, tr("Select a valid import file first"));
            return;
        }
        if (!import_scheduler_options && !import_rotator_settings && !import_tracked_objects)
        {
            import_message.set_message(style::theme.red, tr("Select at least one setting to import"));
            return;
        }

        try
        {
            nlohmann::ordered_json doc = loadJsonFile(import_file_select.getPath());
            if (!doc.is_object())
                throw std::runtime_error("The file holds no JSON object");
            // "tracking" has to be there as an object even when the tracked list is found at the
            // top of the file; otherwise the catch below reports the error. The reference points
            // into `doc`, so `doc` must stay unchanged while it is used.
            const nlohmann::ordered_json &tracking = doc.at("tracking");
            if (!tracking.is_object())
                throw std::runtime_error("\"tracking\" is not an object");

            if (import_scheduler_options)
            {
                // The options are read into a local object first, so an exception from from_json
                // leaves the scheduler's own as they were. An absent block is passed on as null.
                nlohmann::json cfg = tracking.contains("autotrack_cfg") ? nlohmann::json(tracking["autotrack_cfg"]) : nlohmann::json();
                AutoTrackCfg options;
                from_json(cfg, options);
                scheduler.setAutoTrackCfg(options);
            }
            // The list is parsed before setTracked is entered, so a bad one throws while the
            // scheduler still has its present list.
            if (import_tracked_objects)
                scheduler.setTracked(trackedObjectsFromJson(trackedList(doc, tracking)));
            if (import_rotator_settings)
            {
                // The tracker's part is applied whether or not a rotator is there or connected,
                // unlike the handler's settings below.
                tracker.setRotatorConfig(tracking.contains("rotator_algo") ? nlohmann::json(tracking["rotator_algo"]) : nlohmann::json());
                const std::string id = rotator ? rotator->get_id() : std::string();
                nlohmann::ordered_json settings;
                // The entry under the handler's id comes first, and "rotator_cfg" counts only when
                // its type equals that id. For the id "abc" and a file without "rotator_config",
                // the type "abc" gives "rotator_cfg", while "xyz" leaves the settings null.
                if (tracking.contains("rotator_config") && tracking["rotator_config"].is_object() && tracking["rotator_config"].contains(id))
                    settings = tracking["rotator_config"][id];
                else if (tracking.contains("rotator_cfg") && tracking.value("rotator_type", std::string()) == id)
                    settings = tracking["rotator_cfg"];

                // Without a rotator the id is empty, and a missing "rotator_type" reads as empty
                // too, so settings may be found with no handler to take them. The null test
                // therefore comes first, which also keeps is_connected() from being called on
                // null.
                if (!rotator || settings.is_null())
                    logger->warn("Not importing some rotator settings as they are not included in this config");
                else if (rotator->is_connected())
                    logger->warn("Not importing some rotator settings as the rotator is currently connected");
                else
                    rotator->set_settings(nlohmann::json(settings));
            }
            // Reached when no step threw; rotator settings that were passed over are mentioned in
            // the log alone.
            import_message.set_message(style::theme.green, tr("Successfully imported config"));
        }
        catch (std::exception &e)
        {
            import_message.set_message(style::theme.red, tr("Error importing config!"));
            logger->error("Tracking import error: %s", e.what());
        }
    }
} // namespace corvane
