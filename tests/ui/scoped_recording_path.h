#pragma once

// Points the configuration's recording folder somewhere else for one test and puts the
// previous setting back afterwards (other tests of the program read the configuration).

#include "core/config.h"

#include <nlohmann/json.hpp>

#include <string>

namespace test_ui
{
    class ScopedRecordingPath
    {
        nlohmann::ordered_json previous;

    public:
        explicit ScopedRecordingPath(const std::string &folder)
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            nlohmann::ordered_json &item = corvane::corvane_cfg.main_cfg["corvane_directories"]["recording_path"];
            previous = item;
            item["value"] = folder;
        }
        ~ScopedRecordingPath()
        {
            auto lock = corvane::corvane_cfg.lockForEdit();
            corvane::corvane_cfg.main_cfg["corvane_directories"]["recording_path"] = previous;
        }
        ScopedRecordingPath(const ScopedRecordingPath &) = delete;
        ScopedRecordingPath &operator=(const ScopedRecordingPath &) = delete;
    };
} // namespace test_ui
