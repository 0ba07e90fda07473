/*
 * Connects pass scheduling, object tracking and the satellite finder, and keeps their settings in
 * one database record. A scheduler callback selects the tracker's object, and the position the
 * tracker sends to the rotator is passed on to the finder. The constructor sets location,
 * callbacks and saved state before it starts the scheduler; the destructor saves once more.
 * config_mtx guards the chosen rotator and the saved entries that could not be read, while
 * callbacks_mtx guards the pass hooks, because scheduler callbacks use this state as well as the
 * interface.
 */
#include "tracking_widget.h"

#include "core/config.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "db/db_handler.h"
#include "utils/time.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"
#include "widgets/window_fit.h"

#include <imgui.h>
#include <nlohmann/json.hpp>

namespace corvane
{
    namespace
    {
        // Gives null when there is no database; loadConfig takes null as nothing saved and returns
        // before changing anything.
        nlohmann::json storedRecord() { return db ? db->get_user_json("recorder_tracking", nullptr) : nlohmann::json(); }
    } // namespace

    // An empty clock_in falls back to getTime. The finder, tracker and scheduler are built from
    // the clock member, so it has to be declared before them: members are initialised in
    // declaration order, whatever the order written here.
    TrackingWidget::TrackingWidget(std::function<double()> clock_in)
        : clock(clock_in ? clock_in : std::function<double()>(getTime)), sat_finder(clock), object_tracker(true, clock), auto_scheduler(clock)
    {
        // The first value that cannot be read ends the block, and construction goes on. If qth_lat
        // is missing, qth_lon is already set while qth_lat and qth_alt keep their initial values.
        try
        {
            qth_lon = corvane_cfg.getValueFromCorvaneGeneral<double>("qth_lon");
            qth_lat = corvane_cfg.getValueFromCorvaneGeneral<double>("qth_lat");
            qth_alt = corvane_cfg.getValueFromCorvaneGeneral<double>("qth_alt");
        }
        catch (std::exception &e)
        {
            logger->error("Could not get QTH lon/lat! %s", e.what());
        }
        logger->trace("Using QTH %f %f Alt %f", qth_lon, qth_lat, qth_alt);

        rotator_options = rotator::getRotatorHandlerOptions();
        // The combo box expects names separated by zero bytes and an empty name at the end. Two
        // options "A" and "B" become A, zero, B, zero, and the terminator of c_str() supplies the
        // closing zero.
        for (auto &opt : rotator_options)
            rotator_options_str += opt.name + '\0';
        if (!rotator_options.empty())
            rotator_handler = rotator_options[0].construct();
        applySavedRotatorSettings();

        // The finder points where the rotator is sent. Assigned before the rotator is attached.
        object_tracker.rotator_pos_callback = [this](double az, double el) { sat_finder.setTarget(az, el); };
        object_tracker.setQTH(qth_lon, qth_lat, qth_alt);
        object_tracker.setRotator(rotator_handler);
        // A starting object, in place until the scheduler's callbacks or the user select another.
        object_tracker.setObject(ObjectTracker::TRACKING_SATELLITE, 57166);
        sat_finder.setQTH(qth_lon, qth_lat, qth_alt);

        auto_scheduler.eng_callback = [this](AutoTrackCfg, SatellitePass, TrackedObject obj) {
            object_tracker.setObject(ObjectTracker::TRACKING_SATELLITE, obj.norad);
            saveConfig();
        };
        auto_scheduler.aos_callback = [this](AutoTrackCfg cfg, SatellitePass pass, TrackedObject obj) {
            // The hook is copied under the lock and called after its release, so a slow hook does
            // not block setPassCallbacks, and a hook may itself call that method. It runs before
            // the tracker turns to the new object.
            PassCallback hook;
            {
                std::lock_guard<std::mutex> lock(callbacks_mtx);
                hook = aos_callback;
            }
            hook(cfg, pass, obj);
            object_tracker.setObject(ObjectTracker::TRACKING_SATELLITE, obj.norad);
        };
        auto_scheduler.los_callback = [this](AutoTrackCfg cfg, SatellitePass pass, TrackedObject obj) {
            PassCallback hook;
            {
                std::lock_guard<std::mutex> lock(callbacks_mtx);
                hook = los_callback;
            }
            hook(cfg, pass, obj);
        };
        auto_scheduler.setQTH(qth_lon, qth_lat, qth_alt);
        // Location and saved objects are in place before the scheduler's thread starts, so its
        // first look at the schedule does not work from an empty setup.
        loadConfig();
        auto_scheduler.start();

        nlohmann::ordered_json cli = corvane_cfg.getSection("cli");
        // Engages after the start, and only for a boolean true. A missing key or false changes
        // nothing; another type is reported and ignored.
        if (cli.is_object() && cli.contains("engage_autotrack"))
        {
            if (!cli["engage_autotrack"].is_boolean())
                logger->warn("Ignoring cli.engage_autotrack: it must be true or false");
            else if (cli["engage_autotrack"].get<bool>())
                auto_scheduler.setEngaged(true, clock());
        }
    }

    TrackingWidget::~TrackingWidget()
    {
        // Saved while the members still exist, since the record is collected from the scheduler,
        // the tracker and the rotator handler.
        saveConfig();
        // The scheduler's and the tracker's threads end with their members, scheduler first,
        // so no callback reaches the tracker or the finder once they are going.
    }

    // Empty functions become ones that do nothing, so the scheduler callbacks can call their copy
    // without testing it. A callback that has already taken its copy still runs the old hook.
    void TrackingWidget::setPassCallbacks(PassCallback aos, PassCallback los)
    {
        std::lock_guard<std::mutex> lock(callbacks_mtx);
        aos_callback = aos ? aos : [](AutoTrackCfg, SatellitePass, TrackedObject) {};
        los_callback = los ? los : [](AutoTrackCfg, SatellitePass, TrackedObject) {};
    }

    // Returns a shared pointer copied under the lock, so the handler stays alive for the caller
    // even if changeRotatorKind replaces it meanwhile.
    std::shared_ptr<rotator::RotatorHandler> TrackingWidget::getRotatorHandler()
    {
        std::lock_guard<std::recursive_mutex> lock(config_mtx);
        return rotator_handler;
    }

    // Settings are stored per handler id, so each kind finds its own. With none saved for this id
    // the handler receives a null JSON value. A failure is logged at debug level and the handler
    // stays in use.
    void TrackingWidget::applySavedRotatorSettings()
    {
        std::shared_ptr<rotator::RotatorHandler> handler = getRotatorHandler();
        if (!handler)
            return;
        try
        {
            nlohmann::json record = storedRecord();
            nlohmann::json settings;
            if (record.is_object() && record.contains("rotator_config") && record["rotator_config"].is_object() &&
                record["rotator_config"].contains(handler->get_id()))
                settings = record["rotator_config"][handler->get_id()];
            handler->set_settings(settings);
        }
        catch (std::exception &e)
        {
            logger->debug("Saved rotator settings not applied: %s", e.what());
        }
    }

    void TrackingWidget::changeRotatorKind(int index)
    {
        // Also covers an empty option list, where no index is valid.
        if (index < 0 || index >= (int)rotator_options.size())
            return;
        std::shared_ptr<rotator::RotatorHandler> handler = rotator_options[index].construct();
        {
            // Index and handler change together under the lock; construction happens before it and
            // the tracker is told after it.
            std::lock_guard<std::recursive_mutex> lock(config_mtx);
            selected_rotator = index;
            rotator_handler = handler;
        }
        object_tracker.setRotator(handler);
        applySavedRotatorSettings();
    }

    // Reads the stored record and writes the new one under a single lock, so two saves cannot
    // interleave. The record is built afresh: of the stored one only rotator_config is carried
    // over, so any further key that should survive has to be added here.
    void TrackingWidget::saveConfig()
    {
        std::lock_guard<std::recursive_mutex> lock(config_mtx);
        nlohmann::json stored = storedRecord();

        nlohmann::ordered_json record;
        nlohmann::ordered_json objects = trackedObjectsToJson(auto_scheduler.getTracked());
        // Entries that loadConfig could not read are written back unchanged, after the readable
        // ones. If the second of three was unreadable, the saved order becomes first, third,
        // second.
        for (auto &raw : unreadable_objects)
            objects.push_back(raw);
        // A list that could not be read as a whole is put back only while there is nothing else to
        // save; once an object is tracked, the new list takes its place.
        if (unreadable_list && objects.empty())
            record["enabled_objects"] = nlohmann::ordered_json(*unreadable_list);
        else
            record["enabled_objects"] = objects;
        record["rotator_algo"] = nlohmann::ordered_json(object_tracker.getRotatorConfig());
        record["autotrack_cfg"] = auto_scheduler.getAutoTrackCfg();

        // Other rotator kinds keep what they had.
        if (stored.is_object() && stored.contains("rotator_config") && stored["rotator_config"].is_object())
            record["rotator_config"] = nlohmann::ordered_json(stored["rotator_config"]);
        // Replaces the entry of the current kind alone; the object is created here if nothing was
        // stored before.
        if (rotator_handler)
            record["rotator_config"][rotator_handler->get_id()] = nlohmann::ordered_json(rotator_handler->get_settings());

        if (db)
            db->set_user_json("recorder_tracking", nlohmann::json(record));
    }

    void TrackingWidget::loadConfig()
    {
        nlohmann::json record = storedRecord();
        if (record.is_null())
            return;

        std::vector<TrackedObject> tracked;
        std::vector<nlohmann::ordered_json> skipped;
        std::unique_ptr<nlohmann::json> unreadable;
        // A record that is not an object counts as one without keys: the tracked list becomes
        // empty and the other settings fall back to their defaults.
        if (record.is_object() && record.contains("enabled_objects"))
        {
            try
            {
                tracked = trackedObjectsFromJson(record["enabled_objects"], &skipped);
            }
            catch (std::exception &e)
            {
                logger->error("The saved tracked objects cannot be read, they are kept as they are: %s", e.what());
                // The raw value is kept for saveConfig, so a save made before any object is
                // tracked does not wipe the user's list.
                unreadable = std::make_unique<nlohmann::json>(record["enabled_objects"]);
            }
        }
        {
            // Not held across the scheduler's setters: the scheduler thread saves with its
            // own lock held.
            std::lock_guard<std::recursive_mutex> lock(config_mtx);
            unreadable_objects = std::move(skipped);
            unreadable_list = std::move(unreadable);
        }
        nlohmann::json rotator_algo = record.is_object() && record.contains("rotator_algo") ? record["rotator_algo"] : nlohmann::json();
        auto_scheduler.setTracked(tracked);
        object_tracker.setRotatorConfig(rotator_algo);
        nlohmann::json cfg = record.is_object() && record.contains("autotrack_cfg") ? record["autotrack_cfg"] : nlohmann::json();
        auto_scheduler.setAutoTrackCfg(getValueOrDefault<AutoTrackCfg>(cfg, AutoTrackCfg()));
    }

    void TrackingWidget::render()
    {
        object_tracker.renderPolarPlot();
        ImGui::Separator();
        object_tracker.renderSelectionMenu();
        ImGui::Spacing();

        if (ImGui::CollapsingHeader(tr("Object Information")))
            object_tracker.renderObjectStatus();

        if (ImGui::CollapsingHeader(tr("Rotator Configuration")))
        {
            object_tracker.renderRotatorStatus();
            std::shared_ptr<rotator::RotatorHandler> handler = getRotatorHandler();
            if (handler)
            {
                ImGui::SameLine();
                // Read once, so the disable and enable calls stay paired even if the connection
                // changes during the frame. The kind cannot be switched while connected.
                const bool connected = handler->is_connected();
                if (connected)
                    style::beginDisabled();
                ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
                // The combo edits a copy, leaving selected_rotator to changeRotatorKind, which
                // sets it together with the handler. Picking the current kind again does not
                // rebuild the handler.
                int choice = selected_rotator;
                if (ImGui::Combo((std::string(tr("Type")) + "##rotatortype").c_str(), &choice, rotator_options_str.c_str()) && choice != selected_rotator)
                    changeRotatorKind(choice);
                if (connected)
                    style::endDisabled();
                // Fetched again because the combo may just have replaced the handler.
                handler = getRotatorHandler();
                handler->render();
            }
        }

        ImGui::Spacing();
        ImGui::Separator();
        ImGui::Spacing();

        const bool engaged = auto_scheduler.getEngaged();
        const char *state = engaged ? "YES" : "NO";
        const std::string label = tr("Autotrack Engaged:");
        float width = ImGui::CalcTextSize((label + " " + state).c_str()).x;
        // Centres the text: with 400 pixels available and a width of 160, x is 120. If the text is
        // wider than the space, x is not positive and the cursor stays at the left.
        float x = ImGui::GetContentRegionAvail().x / 2 - width / 2;
        if (x > 0)
            ImGui::SetCursorPosX(x);
        ImGui::TextUnformatted(label.c_str());
        ImGui::SameLine();
        ImGui::TextColored(engaged ? style::theme.green : style::theme.red, "%s", state);

        if (ImGui::Button(tr("Schedule and Config"), ImVec2(ImGui::GetContentRegionAvail().x, 0)))
            showConfigWindow();
        if (ImGui::Button(tr("Satellite finder"), ImVec2(ImGui::GetContentRegionAvail().x, 0)))
            showSatfinderWindow();
        ImGui::Spacing();

        // Drawn after the buttons, so a window they open can appear in the same frame.
        renderConfig();
        renderSatfinder();
    }

    void TrackingWidget::renderConfig()
    {
        if (!show_config_window)
            return;
        const char *title = tr("Tracking Configuration");
        widgets::nextWindowWithinDisplay(title, ImVec2(800 * ui_scale, 550 * ui_scale), ImGuiCond_FirstUseEver, ImVec2(800 * ui_scale, 300 * ui_scale));
        if (ImGui::Begin(title, &show_config_window))
        {
            if (ImGui::BeginTabBar("##trackingtabbar"))
            {
                if (ImGui::BeginTabItem(tr("Scheduling")))
                {
                    ImGui::BeginChild("##trackingbarschedule", ImVec2(0, 0), false, ImGuiWindowFlags_NoResize);
                    auto_scheduler.renderAutotrackConfig(clock());
                    ImGui::EndChild();
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem(tr("Rotator Config")))
                {
                    object_tracker.renderRotatorConfig();
                    ImGui::EndTabItem();
                }
                if (ImGui::BeginTabItem(tr("Export/Import")))
                {
                    ImGui::BeginChild("##trackingimportexport", ImVec2(0, 0), false, ImGuiWindowFlags_NoResize);
                    std::shared_ptr<rotator::RotatorHandler> handler = getRotatorHandler();
                    // The handler is passed along with its display name, or an empty name when the
                    // index lies outside the options, as with an empty list.
                    if (import_export.draw_export())
                        import_export.do_export(auto_scheduler, object_tracker, handler,
                                                selected_rotator < (int)rotator_options.size() ? rotator_options[selected_rotator].name : "");
                    ImGui::Spacing();
                    // One reading serves the greyed-out controls and the test before do_import, so
                    // an import cannot replace the scheduler's setup in a frame that saw it
                    // engaged.
                    const bool engaged = auto_scheduler.getEngaged();
                    if (engaged)
                        style::beginDisabled();
                    bool import = import_export.draw_import();
                    if (engaged)
                        style::endDisabled();
                    if (import && !engaged)
                        import_export.do_import(auto_scheduler, object_tracker, handler);
                    ImGui::EndChild();
                    ImGui::EndTabItem();
                }
                ImGui::EndTabBar();
            }
        }
        // Has to stand between Begin and End, as it acts on the current window. The flag is then
        // cleared, so a request raises the window once and does not hold it in front on later
        // frames.
        if (config_window_to_front)
            ImGuiUtils_BringCurrentWindowToFront();
        config_window_to_front = false;
        ImGui::End();
    }

    void TrackingWidget::renderSatfinder()
    {
        if (!show_satfinder_window)
            return;
        const char *title = tr("Satellite finder");
        widgets::nextWindowWithinDisplay(title, ImVec2(800, 550), ImGuiCond_FirstUseEver);
        // The result of Begin is not used, so the finder is rendered even while its window is
        // collapsed; End is due in either case.
        ImGui::Begin(title, &show_satfinder_window);
        if (satfinder_window_to_front)
            ImGuiUtils_BringCurrentWindowToFront();
        satfinder_window_to_front = false;
        sat_finder.render();
        ImGui::End();
    }
} // namespace corvane
