#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "utils/result_file.h" // firstFreeName, createFirstFree

// Name (without extension) of a baseband recording started at `timestamp` (UNIX seconds,
// with fraction): "2024-05-01_10-20-30_2400000SPS_137100000Hz", or with milliseconds
// "2024-05-01_10-20-30-042_..." when the user-interface setting
// "recorder_baseband_filename_millis_precision" is on. The file-name parser reads both
// back. Safe from any thread.
std::string prepareBasebandFileName(double timestamp, uint64_t samplerate, uint64_t frequency);

// The folder the "corvane_directories" setting `key` names, as an absolute path: an empty
// setting means the working folder (never the root of the file system), and either way the
// user is shown the whole path of what is written there.
std::string configuredOutputFolder(const std::string &key);

// Creates and returns the output folder of a live pipeline run:
// <parent>/<YYYY-MM-DD_hh-mm>_<pipeline>_<frequency with SI prefix>, the parent being the
// configured "live_processing_path" when `parent_folder` is empty. Characters of the
// pipeline name that could leave the parent folder are replaced by "_". A folder of that name
// that already holds files is left to its run: the new run gets "<name>_2" (or the next free
// number). A link under that name is never followed, whatever it leads to: it takes its name.
// Missing parents are created. A folder that cannot be made (a parent that is a file, or that
// may not be searched or written) throws std::filesystem::filesystem_error naming the path and
// the reason, and so does a search that finds no free name (corvane_exception_t).
std::string prepareAutomatedPipelineFolder(time_t timestamp, double frequency, std::string pipeline_name, std::string parent_folder = "");

// Whether a live run's output folder may not be `candidate`: true for anything under that name
// but a real, empty folder (a link, even to an empty folder, included) and for a folder that
// cannot be read. Throws std::filesystem::filesystem_error when the name cannot be looked at
// (its folder is a file, or may not be searched): that holds for every other name there too.
bool liveFolderTaken(const std::string &candidate);
