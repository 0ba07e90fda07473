#include "common/dsp/io/recording_names.h"
#include "core/config.h"
#include "core/logger.h"
#include "utils/units.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <sys/stat.h>

namespace
{
    std::string twoDigits(int v) { return (v <= 9 ? "0" : "") + std::to_string(v); }

    // The calendar date and time of `t` in UTC: "YYYY-MM-DD_hh-mm", with "-ss" when asked.
    std::string utcText(time_t t, bool seconds)
    {
        std::tm tm{};
        gmtime_r(&t, &tm); // several threads name recordings at once
        std::string text = std::to_string(tm.tm_year + 1900) + "-" + twoDigits(tm.tm_mon + 1) + "-" + twoDigits(tm.tm_mday) + "_" +
                           twoDigits(tm.tm_hour) + "-" + twoDigits(tm.tm_min);
        if (seconds)
            text += "-" + twoDigits(tm.tm_sec);
        return text;
    }

    // A pipeline name made safe as one path component.
    std::string folderComponent(const std::string &name)
    {
        std::string safe;
        for (char c : name)
        {
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == ' ';
            safe += ok ? c : '_';
        }
        if (safe.find_first_not_of('.') == std::string::npos)
            safe = std::string(safe.size() == 0 ? 1 : safe.size(), '_'); // "", "." and ".." name other folders
        return safe;
    }
} // namespace

std::string prepareBasebandFileName(double timestamp, uint64_t samplerate, uint64_t frequency)
{
    std::string name;
    if (corvane::corvane_cfg.getValueFromCorvaneUI<bool>("recorder_baseband_filename_millis_precision"))
    {
        // Rounded as a whole, so .9996 s becomes the next second's 000 rather than "1000".
        long long total_ms = std::llround(timestamp * 1000.0);
        long long seconds = total_ms / 1000, ms = total_ms % 1000;
        if (ms < 0)
            ms += 1000, seconds -= 1;
        char millis[8];
        std::snprintf(millis, sizeof(millis), "%03lld", ms);
        name = utcText((time_t)seconds, true) + "-" + millis;
    }
    else
        name = utcText((time_t)timestamp, true);
    return name + "_" + std::to_string(samplerate) + "SPS_" + std::to_string(frequency) + "Hz";
}

std::string configuredOutputFolder(const std::string &key)
{
    const std::string folder = corvane::corvane_cfg.getValueFromCorvaneDirectories<std::string>(key);
    std::error_code ec;
    std::filesystem::path whole = std::filesystem::absolute(folder.empty() ? "." : folder, ec);
    if (ec)
        return folder.empty() ? "." : folder;
    std::string text = whole.lexically_normal().string();
    // "/a/b/." normalises to "/a/b/": names are appended after a "/" of their own.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

bool liveFolderTaken(const std::string &candidate)
{
    // Looked at without following a link: a link planted there (to an empty folder of someone
    // else's, or leading nowhere) would have the run's results written where it leads, or the
    // folder's creation fail.
    struct stat st;
    if (::lstat(candidate.c_str(), &st) != 0)
    {
        // Any other failure (a parent that is a file, or that may not be searched) comes back
        // for every numbered name too: it is the reason no folder can be made.
        if (errno != ENOENT)
            throw std::filesystem::filesystem_error("cannot create directories", candidate, std::error_code(errno, std::generic_category()));
        return false;
    }
    if (!S_ISDIR(st.st_mode))
        return true;
    // A folder that cannot be read may hold another run's results.
    std::error_code ec;
    return !std::filesystem::is_empty(candidate, ec) || ec;
}

std::string prepareAutomatedPipelineFolder(time_t timestamp, double frequency, std::string pipeline_name, std::string parent_folder)
{
    if (parent_folder.empty())
        parent_folder = configuredOutputFolder("live_processing_path");
    // Missing parents are made first; what stops them gives its reason here.
    std::filesystem::create_directories(parent_folder);
    const std::string base = parent_folder + "/" + utcText(timestamp, false) + "_" + folderComponent(pipeline_name) + "_" +
                             format_notated<double>(frequency, "Hz", -1, true);
    // Names go by the minute: a second run of one pipeline on one frequency within it (a
    // restart, a pass right after another) gets a numbered sibling instead of writing over
    // the first run's results.
    const std::string path = corvane::firstFreeName(base, "", liveFolderTaken);
    std::filesystem::create_directories(path);
    logger->info("Generated folder name : %s", path.c_str());
    return path;
}
