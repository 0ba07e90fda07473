/*
 * Draws the scheduler's state twice: as an interactive ImGui panel and as a standalone timeline
 * image. renderAutotrackConfig holds state_mutex for the whole panel and runs its steps in order:
 * satellite lists, options, timeline, downlink table, so an edit made in one step already shows in
 * the steps below it. A click on the engage box is carried out only after the lock is released.
 * getScheduleImage copies what it needs under the same lock and draws afterwards. Both share the
 * colour, label and time-scale helpers, and a label cache that changes with the tracked list or
 * the element list.
 */
#include "tracking/autotrack_scheduler.h"

#include "core/resources.h"
#include "db/elements/kepler_utils.h"
#include "db/kepler/kepler_db.h"
#include "image/text.h"
#include "pipeline/modules/module_ui.h"
#include "pipeline/pipeline_selector.h"
#include "tracking/tracking_ui.h"
#include "utils/color.h"
#include "utils/strings.h"
#include "utils/time.h"
#include "utils/units.h"
#include "widgets/frequency_input.h"
#include "widgets/imgui_utils.h"
#include "widgets/style.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace corvane
{
    namespace
    {
        // Sets the scale of the image and the panel alike, and matches the 12 hours that the
        // scheduler plans. On a timeline 864 pixels wide one pixel is 50 seconds, so a ten-minute
        // pass is 12 pixels long.
        constexpr double TIMELINE_SECONDS = 43200;
        const std::vector<double> GREY = {100 / 255.0, 100 / 255.0, 100 / 255.0};

        // The satellite's colour: hue from the last digit of its number.
        std::vector<double> satelliteColour(int norad)
        {
            // At full saturation and value only the hue tells satellites apart: number 25544 gives
            // 4 / 10 = 0.4, and another number ending in 4 gets the same colour. The bytes are
            // scaled back to 0..1, the range the image drawing and imColour take.
            uint8_t rgb[3];
            hsv_to_rgb((float)(std::fmod((double)norad, 10.0) / 10.0), 1, 1, rgb);
            return {rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0};
        }

        // Falls back to the number when there is no database, no entry for the satellite, or a
        // standard exception during the lookup or conversion, so a timeline row always has a text.
        std::string satelliteLabel(int norad)
        {
            KeplerData kd;
            try
            {
                if (db_keplers && db_keplers->getKepler(kd, norad, -1))
                    return keplerToTle(kd).name;
            }
            catch (std::exception &)
            {
            }
            return "NORAD #" + std::to_string(norad);
        }

        // Position of a time on a timeline `width` wide that starts at `now` and spans 12 hours.
        double timelineX(double time, double now, double width) { return std::min(width, (time - now) / TIMELINE_SECONDS * width); }

        struct HourLabel
        {
            // Pixels from the left edge of the timeline; the panel adds its own screen origin.
            int x;
            std::string text;
        };

        // The whole hours of the coming 12: the first and last only when the current hour is
        // half gone, so that the labels never crowd an edge.
        std::vector<HourLabel> hourLabels(int width, double now, bool local)
        {
            time_t t = (time_t)now;
            std::tm tm{};
            if (local)
                localtime_r(&t, &tm);
            else
                gmtime_r(&t, &tm);
            // How far the last whole hour lies left of the edge, from the minutes of the same
            // broken-down time as the hour, so local zones with a half-hour offset are labelled
            // correctly too. At 14:45 on 1200 pixels it is 100 * 45 / 60 = 75, which puts 15:00 at
            // 100 - 75 = 25.
            const int offset = (width / 12) * tm.tm_min / 60;
            std::vector<HourLabel> labels;
            // At 14:10 on 1200 pixels the offset is 16: the labels run from 15:00 at 84 to 01:00
            // at 1084, and 02:00, which would start at 1184 and run over the right edge, is left
            // out. At 14:45 that same hour falls at 1125 and has room.
            const int first = tm.tm_min < 30 ? 1 : 0, last = tm.tm_min < 30 ? 11 : 12;
            for (int j = first; j <= last; j++)
            {
                // Wraps past midnight: 14 + 12 = 26 becomes 02:00.
                int hour = (tm.tm_hour + j) % 24;
                labels.push_back({(j * width) / 12 - offset, (hour < 10 ? "0" : "") + std::to_string(hour) + ":00"});
            }
            return labels;
        }

        // GetColorU32 also applies the style's global alpha, so these colours fade together with
        // the widgets around them.
        ImU32 imColour(const std::vector<double> &c) { return ImGui::GetColorU32(ImVec4((float)c[0], (float)c[1], (float)c[2], 1.0f)); }
    } // namespace

    image::Image AutoTrackScheduler::getScheduleImage(int width, double now)
    {
        std::vector<int> norads;
        std::vector<std::string> row_labels;
        std::vector<SatellitePass> passes, selected;
        bool is_engaged, local;
        {
            // Everything the drawing needs is copied in this block. Loading the font and drawing
            // then run without the lock and do not hold up the scheduler thread, and the image
            // shows one consistent state even if a new planning comes in meanwhile.
            std::lock_guard<std::mutex> lock(state_mutex);
            refreshLabels();
            for (auto &obj : tracked_objects)
            {
                norads.push_back(obj.norad);
                row_labels.push_back(labelOf(obj.norad));
            }
            passes = all_passes;
            selected = selected_passes;
            is_engaged = engaged;
            local = autotrack_cfg.use_localtime;
        }

        // A negative width counts as zero. With no width or no tracked object the empty image is
        // returned before the font is loaded.
        if (width <= 0)
            width = 0;
        const int row_height = 20;
        image::Image img(8, width, row_height * norads.size(), 3);
        if (norads.empty() || width == 0)
            return img;

        image::TextDrawer text;
        text.init_font(resources::getResourcePath("fonts/font.ttf"));
        for (auto &label : hourLabels(width, now, local))
            text.draw_text(img, label.x, 0, GREY, 10, label.text);

        for (size_t i = 0; i < norads.size(); i++)
        {
            const int norad = norads[i];
            const int y0 = row_height * (int)i, y1 = y0 + row_height;
            const std::vector<double> colour = satelliteColour(norad);
            bool labelled = false;
            for (auto &p : passes)
            {
                if (p.norad != norad)
                    continue;
                // A pass already under way has its AOS before `now` and is cut at the left edge;
                // one that ends after the 12 hours is cut at the right by timelineX. On 1200
                // pixels, a pass from 300 seconds ago to 600 seconds ahead runs from 0 to 16.
                int x0 = (int)std::max(0.0, timelineX(p.aos_time, now, width));
                int x1 = (int)timelineX(p.los_time, now, width);
                img.draw_rectangle(x0, y0, x1, y1, colour, true);
                // Only the satellite's first pass in the list carries the name, which is the
                // earliest since the passes are ordered by AOS. Naming each pass would fill the
                // row with repeated text.
                if (!labelled)
                {
                    text.draw_text(img, x1 + 5, (int)(y0 + row_height * 0.5 - 6), colour, 10, row_labels[i]);
                    labelled = true;
                }
            }
            img.draw_line(0, y0, width - 1, y0, GREY);
            img.draw_line(0, y1, width - 1, y1, GREY);
            // Outlines the passes to be received, and only while engaged. This comes after the
            // fills and the grey lines so that neither covers the white frame; its bottom edge
            // stays one pixel above the line between rows.
            if (is_engaged)
                for (auto &p : selected)
                    if (p.norad == norad)
                    {
                        int x0 = (int)std::max(0.0, timelineX(p.aos_time, now, width));
                        int x1 = (int)timelineX(p.los_time, now, width);
                        img.draw_rectangle(x0, y0, x1, y1 - 1, {1, 1, 1}, false);
                    }
        }
        return img;
    }

    void AutoTrackScheduler::refreshLabels()
    {
        // The snapshot serves only as an identity: a different pointer means a different element
        // list. Keeping it in labelled_elements also keeps that list alive, so a newer list cannot
        // turn up at the same address and pass for the old one. Without a database it is null,
        // which compares equal from frame to frame.
        std::shared_ptr<const void> elements = db_keplers ? db_keplers->all_tles.snapshot() : nullptr;
        std::vector<int> norads;
        for (auto &obj : tracked_objects)
            norads.push_back(obj.norad);
        // The usual exit, which spares the database lookups. The numbers are compared in order, so
        // adding, removing or reordering objects each leads to a fresh lookup. The caller holds
        // state_mutex, as the cache is shared by the panel and the image.
        if (norads == labelled_norads && elements == labelled_elements)
            return;
        labels.clear();
        for (int norad : norads)
            labels.emplace(norad, satelliteLabel(norad));
        labelled_norads = std::move(norads);
        labelled_elements = std::move(elements);
    }

    // An object added during this frame is looked up on its own; the next frame's refresh
    // takes it up with the others.
    const std::string &AutoTrackScheduler::labelOf(int norad)
    {
        auto it = labels.find(norad);
        if (it == labels.end())
            it = labels.emplace(norad, satelliteLabel(norad)).first;
        // The reference points into the map: it survives later insertions, but not the clear() in
        // refreshLabels. Do not keep it beyond the current drawing.
        return it->second;
    }

    void AutoTrackScheduler::renderAutotrackConfig(double now)
    {
        // Carry the click on the engage box out of the locked block below.
        bool toggle_engage = false, engage_value = false;
        {
            std::lock_guard<std::mutex> lock(state_mutex);
            // Leaves before any disabled section is opened, so there is nothing to close on this
            // path.
            if (!has_tle)
                return;
            // Held, not copied: the list stays as it is for this frame.
            const TLEList::snapshot_t elements = db_keplers ? db_keplers->all_tles.snapshot() : nullptr;
            static const std::vector<TLE> none;
            const std::vector<TLE> &list = elements ? *elements : none;
            // An index below n is valid in both the element list and satellite_names, even when
            // the two differ in length because one was read again before the other. The list steps
            // below use the same index for both.
            const int n = (int)std::min(list.size(), satellite_names.size());
            refreshLabels();

            const bool is_engaged = engaged;
            // Opens a greyed-out section that renderOptions closes just before the engage box, not
            // this method. The two must keep testing the same state, or the begin and end calls no
            // longer pair up. The timeline is drawn outside it, and the downlink table gets a
            // section of its own.
            if (is_engaged)
                style::beginDisabled();
            renderSatelliteLists(elements, list, n);
            toggle_engage = renderOptions(now, engage_value);
            renderTimeline(now);
            if (is_engaged)
                style::beginDisabled();
            renderDownlinkTable();
            if (is_engaged)
                style::endDisabled();
        }
        // setEngaged takes state_mutex itself, and a std::mutex cannot be locked twice by one
        // thread: called inside the block above, it would deadlock.
        if (toggle_engage)
            setEngaged(engage_value, now);
    }

    void AutoTrackScheduler::filterSatelliteLists(const std::shared_ptr<const void> &snapshot, const std::vector<TLE> &list, int n)
    {
        // Sorted: the order satellites were tracked in changes neither list.
        std::vector<int> tracked;
        tracked.reserve(tracked_objects.size());
        for (auto &obj : tracked_objects)
            tracked.push_back(obj.norad);
        // The binary search below needs this order as well.
        std::sort(tracked.begin(), tracked.end());
        tracking_ui::NameFilter<2>::Inputs inputs;
        inputs.searches = {available_search, selected_search};
        inputs.count = (size_t)std::max(n, 0);
        inputs.names_version = names_version;
        inputs.elements = snapshot;
        // A copy, not a move: the grouping function below still searches `tracked`.
        inputs.grouping = tracked;
        // The first function gives the name a search text is matched against; its explicit return
        // type hands out a reference, where a plain lambda would copy each name. The second picks
        // the view: 1 for a tracked satellite, 0 for the others.
        satellite_filter.update(
            std::move(inputs), [&](int i) -> const std::string & { return satellite_names[i]; },
            [&](int i) { return std::binary_search(tracked.begin(), tracked.end(), list[i].norad) ? 1 : 0; });
    }

    // All satellites on the left, the tracked ones on the right, and the buttons between.
    void AutoTrackScheduler::renderSatelliteLists(const std::shared_ptr<const void> &snapshot, const std::vector<TLE> &list, int n)
    {
        const float s = pipeline::module_ui::ui_scale();
        auto isTracked = [this](int norad) {
            return std::any_of(tracked_objects.begin(), tracked_objects.end(), [norad](const TrackedObject &t) { return t.norad == norad; });
        };
        // The range check covers a selection left over from a longer element list. The tracked
        // list itself is searched, not the filtered rows, which can lag behind within a frame; so
        // a satellite is never added twice. Only the number is set, the rest keeps the defaults of
        // TrackedObject.
        auto track = [&](int i) {
            if (i < 0 || i >= n || isTracked(list[i].norad))
                return;
            TrackedObject obj;
            obj.norad = list[i].norad;
            tracked_objects.push_back(obj);
        };
        auto untrack = [&](int i) {
            if (i < 0 || i >= n)
                return;
            int norad = list[i].norad;
            // Removes by number, not by position: the index refers to the element list, while
            // tracked_objects is in the order of tracking.
            tracked_objects.erase(std::remove_if(tracked_objects.begin(), tracked_objects.end(), [norad](const TrackedObject &t) { return t.norad == norad; }),
                                  tracked_objects.end());
        };

        auto rowName = [this](int i) { return satellite_names[i].c_str(); };

        // The search fields come first: a character typed this frame filters this frame.
        ImGui::BeginGroup();
        ImGui::SetNextItemWidth(200 * s);
        tracking_ui::inputTextWithHint("##trackingavailablesatssearch", (std::string(tracking_ui::SEARCH_ICON) + "   Search All Satellites").c_str(), available_search);
        filterSatelliteLists(snapshot, list, n);
        // A double click below changes the tracked list, not these rows: the next filtering
        // takes it up.
        if (ImGui::BeginListBox("##trackingavailablesatsbox", ImVec2(200 * s, 250 * s)))
        {
            if (n == 0)
                tracking_ui::noElementsNote(); // an update emptied the list
            // The rows are entries of the element list, not row numbers. The stored selection
            // therefore stays on the same satellite when the search text hides or shows others.
            tracking_ui::clippedRows(satellite_filter.entries(0), rowName, available_selection, ImGuiSelectableFlags_AllowDoubleClick, [&](int i) {
                available_selection = i;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    track(i);
            });
            ImGui::EndListBox();
        }
        ImGui::EndGroup();

        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::Dummy(ImVec2(0, 50 * s));
        if (ImGui::Button(">>>"))
            track(available_selection);
        if (ImGui::Button("<<<"))
            untrack(selected_selection);
        ImGui::EndGroup();

        ImGui::SameLine();
        ImGui::BeginGroup();
        ImGui::SetNextItemWidth(200 * s);
        tracking_ui::inputTextWithHint("##trackingselectedsatssearch", (std::string(tracking_ui::SEARCH_ICON) + "   Search Selected").c_str(), selected_search);
        // Filters a second time in the frame, for the text just typed in the right-hand search and
        // for any satellite the buttons or a double click have added or removed since the first
        // call.
        filterSatelliteLists(snapshot, list, n);
        int remove_index = -1;
        if (ImGui::BeginListBox("##trackingselectedsatsbox", ImVec2(200 * s, 250 * s)))
        {
            tracking_ui::clippedRows(satellite_filter.entries(1), rowName, selected_selection, ImGuiSelectableFlags_AllowDoubleClick, [&](int i) {
                selected_selection = i;
                if (ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left))
                    remove_index = i;
            });
            ImGui::EndListBox();
        }
        if (remove_index >= 0)
            untrack(remove_index);
        ImGui::EndGroup();
    }

    // The options, "Update Passes" and "Engage Autotrack"; true when the user toggled the
    // latter (carried out once the lock is released). Entered greyed out while engaged; the
    // engage box itself always takes clicks.
    bool AutoTrackScheduler::renderOptions(double now, bool &engage_value)
    {
        const bool is_engaged = engaged;
        ImGui::TextUnformatted("Scheduler Options");
        ImGui::Separator();
        ImGui::Checkbox("Multi Mode", &autotrack_cfg.multi_mode);
        ImGui::SameLine();
        ImGui::Checkbox("Stop SDR When IDLE", &autotrack_cfg.stop_sdr_when_idle);
        ImGui::Checkbox("Display Local Time", &autotrack_cfg.use_localtime);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("Displays times as local time throughout the scheduler UI only.\nAll other times are in UTC.");
        ImGui::InputFloat("Minimum Elevation", &autotrack_cfg.autotrack_min_elevation, 0, 0, "%.3f");

        ImGui::Separator();
        // Needs the lock already held, which renderAutotrackConfig does. The timeline drawn next
        // shows the new plan in the same frame.
        if (ImGui::Button("Update Passes"))
            updateAutotrackPasses(now);
        ImGui::SameLine();
        if (is_engaged)
            style::endDisabled();
        // A copy, so the click changes nothing by itself. The box follows the scheduler's real
        // state: if engaging finds an empty schedule and the scheduler stays disengaged, the box
        // is unticked again in the next frame.
        bool box = is_engaged;
        if (!ImGui::Checkbox("Engage Autotrack", &box))
            return false;
        engage_value = box;
        return true;
    }

    // The next 12 hours, one row per tracked object.
    void AutoTrackScheduler::renderTimeline(double now)
    {
        const float s = pipeline::module_ui::ui_scale();
        const bool is_engaged = engaged;
        ImDrawList *draw = ImGui::GetWindowDrawList();
        const ImVec2 origin = ImGui::GetCursorScreenPos();
        // Whole pixels, so that the hour labels, which take an integer width, and the passes share
        // exactly one scale.
        const double W = std::floor(ImGui::GetContentRegionAvail().x);
        const float header = ImGui::GetTextLineHeight();
        const float row_h = 20 * s;
        const float height = header + row_h * tracked_objects.size();
        const ImVec4 grey_value(100 / 255.0f, 100 / 255.0f, 100 / 255.0f, 1.0f);
        const ImU32 grey = ImGui::GetColorU32(grey_value);
        const ImVec4 ground = ImGui::GetStyleColorVec4(ImGuiCol_FrameBg);
        draw->AddRectFilled(origin, ImVec2(origin.x + (float)W, origin.y + height), ImGui::GetColorU32(ground));
        // Words keep their grey or their satellite's hue, made to read on the ground.
        const ImU32 hour_ink = ImGui::GetColorU32(style::inkOn(grey_value, ground));
        for (auto &label : hourLabels((int)W, now, autotrack_cfg.use_localtime))
            draw->AddText(ImVec2(origin.x + label.x, origin.y), hour_ink, label.text.c_str());
        for (size_t i = 0; i < tracked_objects.size(); i++)
        {
            const int norad = tracked_objects[i].norad;
            const std::string &label = labelOf(norad);
            const float top = origin.y + header + row_h * i, bottom = top + row_h;
            const ImU32 colour = imColour(satelliteColour(norad));
            // The bar keeps the pure hue, while the name beside it uses a variant that reads on
            // the frame background.
            const ImU32 label_ink = ImGui::GetColorU32(style::inkOn(ImGui::ColorConvertU32ToFloat4(colour), ground));
            bool labelled = false;
            for (auto &p : all_passes)
            {
                if (p.norad != norad)
                    continue;
                // Starts one pixel below the row's top so that the grey line stays visible. The
                // left edge is cut at `now`, as in the image.
                ImVec2 a(origin.x + (float)std::max(0.0, timelineX(p.aos_time, now, W)), top + 1);
                ImVec2 b(origin.x + (float)timelineX(p.los_time, now, W), bottom);
                draw->AddRectFilled(a, b, colour, 3);
                if (!labelled)
                {
                    draw->AddText(ImVec2(b.x + 5 * s, (top + bottom) / 2 - 8 * s), label_ink, label.c_str());
                    labelled = true;
                }
                if (ImGuiUtils_IsRectHovered(a, b))
                    ImGui::SetTooltip("%s\nAOS : %s\nLOS : %s\nEl : %.2f", label.c_str(), timestamp_to_string(p.aos_time, autotrack_cfg.use_localtime).c_str(),
                                      timestamp_to_string(p.los_time, autotrack_cfg.use_localtime).c_str(), p.max_elevation);
            }
            draw->AddLine(ImVec2(origin.x, top), ImVec2(origin.x + (float)W, top), grey);
            draw->AddLine(ImVec2(origin.x, bottom), ImVec2(origin.x + (float)W, bottom), grey);
            if (is_engaged)
                for (auto &p : selected_passes)
                    if (p.norad == norad)
                        draw->AddRect(ImVec2(origin.x + (float)std::max(0.0, timelineX(p.aos_time, now, W)), top + 1),
                                      ImVec2(origin.x + (float)timelineX(p.los_time, now, W), bottom), ImGui::GetColorU32(ImGuiCol_Text), 3, 0, 2 * s);
        }
        // Drawing through the draw list does not move the layout cursor. This reserves the area,
        // without which the downlink table would be laid over the timeline.
        ImGui::Dummy(ImVec2((float)W, height));
    }

    // One row per downlink of every tracked object; remembers the row under the mouse.
    void AutoTrackScheduler::renderDownlinkTable()
    {
        const float s = pipeline::module_ui::ui_scale();
        // EndTable may be called only when BeginTable returned true, hence the early return.
        if (!ImGui::BeginTable("##trackingwidgettrackeobjectsconfig", 4,
                               ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInner | ImGuiTableFlags_BordersOuter | ImGuiTableFlags_SizingFixedFit))
            return;
        // Screen position of the first row of each object drawn, used after the table to find the
        // object under the mouse.
        std::vector<float> row_tops;
        const ImGuiStyle &st = ImGui::GetStyle();
        // The striped rows' ground farther from the window's: the one words read worse on.
        const ImVec4 window = st.Colors[ImGuiCol_WindowBg], stripe = st.Colors[ImGuiCol_TableRowBgAlt];
        // The stripe is translucent, so the colour really seen is a blend: window + (stripe -
        // window) * alpha. With a window value of 0.06, a stripe of 1.0 and an alpha of 0.06 that
        // gives about 0.116.
        const ImVec4 row_ground(window.x + (stripe.x - window.x) * stripe.w, window.y + (stripe.y - window.y) * stripe.w,
                                window.z + (stripe.z - window.z) * stripe.w, 1);
        // What remains of 300 scaled pixels beside the "Config" button: its text, the padding on
        // both of its sides and the gap before it are taken off, so that the combo and the button
        // together fill the 300.
        const float combo_width = 300 * s - ImGui::CalcTextSize("Config").x - 2 * st.FramePadding.x - st.ItemSpacing.x;
        bool editing_any = false;
        for (size_t oi = 0; oi < tracked_objects.size(); oi++)
        {
            TrackedObject &obj = tracked_objects[oi];
            const std::string label = labelOf(obj.norad);
            const ImU32 colour = imColour(satelliteColour(obj.norad));
            int remove_downlink = -1;
            // The satellite number, then the downlink index, keep apart the widgets that repeat
            // the same labels in each row. The number also stays with the object when others
            // before it are removed.
            ImGui::PushID(obj.norad);
            for (size_t di = 0; di < obj.downlinks.size(); di++)
            {
                auto &dl = obj.downlinks[di];
                ImGui::PushID((int)di);
                ImGui::TableNextRow();
                ImGui::TableSetColumnIndex(0);
                if (di == 0)
                {
                    row_tops.push_back(ImGui::GetCursorScreenPos().y);
                    ImGui::TextColored(style::inkOn(ImGui::ColorConvertU32ToFloat4(colour), row_ground), "%s", label.c_str());
                    // The field appears when a minimum is set or the mouse was over the object in
                    // the last frame. Otherwise a blank of the same size takes its place, so rows
                    // do not jump as the mouse moves.
                    if (obj.min_elevation > 0 || hovered_row == (int)oi)
                    {
                        ImGui::SetNextItemWidth(60 * s);
                        if (ImGui::InputFloat("Min El.", &obj.min_elevation, 0, 0, "%.3f"))
                            obj.min_elevation = std::clamp(obj.min_elevation, 0.0f, 90.0f);
                        // While the field is being edited its object counts as hovered, wherever
                        // the mouse is. Without this, a field still at 0 would vanish as soon as
                        // the mouse left the row, in the middle of typing.
                        if (ImGui::IsItemActive())
                        {
                            editing_any = true;
                            hovered_row = (int)oi;
                        }
                    }
                    else
                        ImGui::Dummy(ImVec2(ImGui::CalcTextSize("Min El.").x + st.ItemInnerSpacing.x + 60 * s, ImGui::GetFrameHeight()));
                    ImGui::SameLine();
                    if (ImGui::Button("+"))
                        obj.downlinks.push_back(TrackedObject::Downlink());
                }
                else if (ImGui::Button("-"))
                    remove_downlink = (int)di;

                ImGui::TableSetColumnIndex(1);
                widgets::FrequencyInput("Hz", &dl.frequency, 0, false);

                ImGui::TableSetColumnIndex(2);
                ImGui::Checkbox("Record", &dl.record);
                ImGui::Checkbox("Live", &dl.live);

                ImGui::TableSetColumnIndex(3);
                // Options of a downlink that is not recorded are greyed out, not hidden, so the
                // layout stays put and the values remain visible. The live options below are
                // handled the same way.
                if (!dl.record)
                    style::beginDisabled();
                // In multi mode the format combo is narrower, to make room for the decimation
                // field on the same line.
                ImGui::SetNextItemWidth(autotrack_cfg.multi_mode ? 100 * s : combo_width);
                dl.baseband_format.draw_record_combo("Format");
                if (autotrack_cfg.multi_mode)
                {
                    ImGui::SameLine();
                    ImGui::SetNextItemWidth(100 * s);
                    // The plus and minus buttons step by 1, or by 100 with Ctrl held. Zero and
                    // negative entries become 1, which means no decimation.
                    if (ImGui::InputInt("Decim", &dl.baseband_decimation, 1, 100) && dl.baseband_decimation < 1)
                        dl.baseband_decimation = 1;
                    if (ImGui::IsItemHovered())
                        ImGui::SetTooltip("IQ Decimation");
                }
                if (!dl.record)
                    style::endDisabled();

                if (!dl.live)
                    style::beginDisabled();
                if (dl.pipeline_selector)
                {
                    dl.pipeline_selector->renderSelectionBox(combo_width);
                    ImGui::SameLine();
                    // The title is also the popup's ID: OpenPopup and BeginPopupModal must get the
                    // same text at the same ID level, or the window never opens.
                    std::string title = "Configure " + label + " - " + dl.pipeline_selector->selected_pipeline.name + " - " +
                                        format_notated<double>((double)dl.frequency, "Hz");
                    if (ImGui::Button("Config"))
                        ImGui::OpenPopup(title.c_str());
                    if (ImGui::BeginPopupModal(title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize))
                    {
                        dl.pipeline_selector->renderParamTable();
                        const float save_w = ImGui::CalcTextSize("Save").x + 2 * st.FramePadding.x;
                        // Centres the button: half of the space left over by its text and padding.
                        ImGui::SetCursorPosX((ImGui::GetWindowContentRegionMax().x - save_w) / 2);
                        if (ImGui::Button("Save"))
                            ImGui::CloseCurrentPopup();
                        ImGui::EndPopup();
                    }
                }
                if (!dl.live)
                    style::endDisabled();
                ImGui::PopID();
            }
            ImGui::PopID();
            // Done after the loop, because erasing inside it would shift the downlinks still to be
            // drawn. The first downlink has a "+" instead of a "-", so the index is 1 or more when
            // set, and the first one always stays.
            if (remove_downlink > 0)
                obj.downlinks.erase(obj.downlinks.begin() + remove_downlink);
        }
        // GetItemRectMax below reads the last item submitted, which must be the table: draw
        // nothing between the two calls.
        ImGui::EndTable();

        // The object row under the mouse, for the next frame.
        const float table_bottom = ImGui::GetItemRectMax().y;
        const float mouse_y = ImGui::GetIO().MousePos.y;
        // During an edit the hovered object stays as set above; recomputing it here would hand the
        // field to whichever row the mouse is over.
        if (!editing_any)
        {
            hovered_row = -1;
            for (size_t i = 0; i < row_tops.size(); i++)
            {
                // An object reaches from its first row to the first row of the next, so hovering
                // over any of its downlinks counts. The upper bound is excluded, which leaves a
                // position on the boundary to the lower object alone.
                float bottom = i + 1 < row_tops.size() ? row_tops[i + 1] : table_bottom;
                if (mouse_y >= row_tops[i] && mouse_y < bottom && ImGui::IsWindowHovered())
                    hovered_row = (int)i;
            }
        }
        min_elevation_editing = editing_any;
    }
} // namespace corvane
