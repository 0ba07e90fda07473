#pragma once

// The "Export/Import" tab of the tracking widget. Export writes the station's tracking
// set-up (sample source and its settings, station position, scheduler options, rotator
// settings, tracked satellites) as the configuration file of the command-line auto-track
// command, so a set-up prepared here can run unattended on a server; import reads such a
// file back and applies the parts the user picks.
//
// The exported file holds both forms the two readers know: the tracked list at the top
// ("tracked_objects") and under "tracking", the rotator as "rotator_type" (option name) with
// "rotator_cfg", and as "rotator_config" keyed by the handler's id. Import takes either.

#include "posted_message.h"

#include "tracking/autotrack_scheduler.h"
#include "tracking/object_tracker.h"
#include "tracking/rotator/rotator_handler.h"
#include "widgets/file_select.h"
#include "widgets/notated_num.h"
#include "widgets/timed_message.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <string>
#include <vector>

namespace dsp
{
    class DSPSampleSource;
}

namespace corvane
{
    class TrackingImportExport
    {
    public:
        FileSelectWidget output_dir_select;
        widgets::NotatedNum<uint64_t> initial_frequency;
        widgets::TimedMessage export_message;
        widgets::TimedMessage import_message;
        std::shared_ptr<dsp::DSPSampleSource> source;
        std::vector<std::string> source_names;
        std::string source_names_str;
        std::string source_id;
        // The status server of the command-line program: loopback unless the user opens it.
        std::string http_server = "127.0.0.1:8081";
        int selected_source = 0;
        bool fft_enable = true;
        FileSelectWidget import_file_select;
        bool import_tracked_objects = false;
        bool import_rotator_settings = false;
        bool import_scheduler_options = false;

        // The export task's result, shown by the next frame.
        std::shared_ptr<PostedMessage> export_outcome = std::make_shared<PostedMessage>();

    private:
        void makeSource(const std::string &type);

    public:
        TrackingImportExport();

        // True on the frame the "Export Config" / "Import" button was pressed.
        bool draw_export();
        bool draw_import();

        // The configuration document; `rotator_type` is the name of the rotator option in
        // use (the handler's id when empty).
        nlohmann::ordered_json buildExport(AutoTrackScheduler &scheduler, ObjectTracker &tracker, std::shared_ptr<rotator::RotatorHandler> rotator,
                                           const std::string &rotator_type = "");
        // Checks the folder and the sample rate, then asks for a file name on a worker thread
        // and writes the document there.
        void do_export(AutoTrackScheduler &scheduler, ObjectTracker &tracker, std::shared_ptr<rotator::RotatorHandler> rotator,
                       const std::string &rotator_type = "");
        void do_import(AutoTrackScheduler &scheduler, ObjectTracker &tracker, std::shared_ptr<rotator::RotatorHandler> rotator);
    };

    // Writes `document` to `path` (4-space indent); throws naming the file when it could not
    // be written whole.
    void writeTrackingExport(const std::string &path, const nlohmann::ordered_json &document);
} // namespace corvane
