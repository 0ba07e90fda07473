/*
 * Builds the list of presets a product can be shown with, draws the menu that applies them, and
 * makes up names for saved results. Construction loads the instrument's JSON configuration, adds
 * the shared presets that list this instrument, sorts the whole and keeps what the caller's filter
 * accepts. The accepted presets live in two parallel lists, names and configurations, which the
 * menu reads with one index before handing the choice to setConfig. A configuration or preset that
 * cannot be read is logged and left out, so construction goes on with the rest. File names come
 * from a configured template filled with the product's contents and content_name, so content_name
 * has to be current when a name is asked for.
 */
#include "handlers/product/product_handler.h"

#include "core/config.h"
#include "core/exception.h"
#include "core/i18n.h"
#include "core/logger.h"
#include "core/net/http.h"
#include "core/resources.h"
#include "utils/files.h"
#include "utils/json.h"
#include "utils/result_file.h"
#include "utils/strings.h"
#include "utils/time.h"
#include "widgets/style.h"
#include "widgets/window_fit.h"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <filesystem>

namespace corvane
{
    namespace handlers
    {
        std::string instrumentConfigResource(const std::string &instrument_name) { return "instrument_cfgs/" + instrument_name + ".json"; }

        // Gives the path of the instrument's configuration, or an empty string when the name is
        // not a plain file name or no such resource exists. The constructor takes the empty string
        // as "no configuration". The name check comes first because the name becomes part of a
        // path.
        std::string instrumentConfigFile(const std::string &instrument_name)
        {
            // An empty name leads to no file but a configuration named ".json", as it always did.
            if (!instrument_name.empty() && !products::isPlainFileName(instrument_name))
                return "";
            const std::string resource = instrumentConfigResource(instrument_name);
            if (!resources::resourceExists(resource))
                return "";
            return resources::getResourcePath(resource);
        }

        // Appends to cfg["presets"] the presets of the files under the common folder whose
        // "instruments" list holds this name. cfg may lack "presets": the first push_back turns
        // the null entry into an array. A missing common folder throws out of here, while a bad
        // file costs only its own presets.
        void mergeCommonPresets(nlohmann::ordered_json &cfg, const std::string &instrument_name, bool report_errors)
        {
            // Subfolders are searched too, and the order in which a directory iterator delivers
            // files is unspecified. The order of the appended presets therefore means nothing
            // until the caller sorts them.
            std::string common = resources::getResourcePath("instrument_cfgs/common");
            std::filesystem::recursive_directory_iterator it(common), end; // throws when missing
            while (it != end)
            {
                const std::filesystem::directory_entry &entry = *it;
                std::error_code ec;
                // With an error code this test answers false instead of throwing, so an entry that
                // cannot be examined is passed over.
                if (entry.is_regular_file(ec))
                {
                    try
                    {
                        nlohmann::ordered_json file = loadJsonFile(entry.path().string());
                        // A file without "instruments" gives null here, and converting null to a
                        // vector throws. The catch below then skips the file before any of its
                        // presets has been added.
                        std::vector<std::string> instruments = file["instruments"].get<std::vector<std::string>>();
                        if (std::find(instruments.begin(), instruments.end(), instrument_name) != instruments.end() && file.contains("presets"))
                            for (auto &preset : file["presets"])
                                cfg["presets"].push_back(preset);
                    }
                    catch (std::exception &e)
                    {
                        if (report_errors)
                            logger->log(slog::LOG_ERROR, "Common instrument configuration (" + entry.path().string() + ") invalid! " + e.what());
                    }
                }
                // The error code overload reports a failed step instead of throwing past the
                // per-file catch. The entry reference above points into the iterator, so it must
                // not be used after this step.
                it.increment(ec);
                if (ec)
                {
                    if (report_errors)
                        logger->log(slog::LOG_CRIT, ec.message());
                    break;
                }
            }
        }

        namespace
        {
            // The tests run from left to right, so "name" is looked up only in an object that has
            // it. Callers rely on a true result to read the name as a string without an exception.
            bool hasTextName(const nlohmann::ordered_json &preset)
            {
                return preset.is_object() && preset.contains("name") && preset["name"].is_string();
            }

            // Presets with a text name in ascending byte order, the others after them in the
            // order they came: nothing is lost, whatever the file holds.
            void sortPresets(nlohmann::ordered_json &presets)
            {
                // Anything but an array is left as it is, since there are no elements to order.
                if (!presets.is_array())
                    return;
                std::vector<nlohmann::ordered_json> named, unnamed;
                for (auto &p : presets)
                    (hasTextName(p) ? named : unnamed).push_back(p);
                // Capitals sort before small letters in byte order: "B", "a", "A" becomes "A",
                // "B", "a". The stable sort keeps presets of equal name in the order they came, so
                // the instrument's own stay ahead of the common ones appended after them.
                std::stable_sort(named.begin(), named.end(), [](const nlohmann::ordered_json &a, const nlohmann::ordered_json &b) {
                    return a["name"].get_ref<const std::string &>() < b["name"].get_ref<const std::string &>();
                });
                nlohmann::ordered_json sorted = nlohmann::ordered_json::array();
                for (auto &p : named)
                    sorted.push_back(std::move(p));
                for (auto &p : unnamed)
                    sorted.push_back(std::move(p));
                presets = std::move(sorted);
            }

            // Changes only ASCII letters, so the bytes of multi-byte UTF-8 characters pass through
            // unharmed. "Natural Color" becomes "NATURAL_COLOR".
            std::string upperForm(std::string text)
            {
                for (auto &c : text)
                    if (c >= 'a' && c <= 'z')
                        c = (char)(c - 'a' + 'A');
                replaceAllStr(text, " ", "_");
                return text;
            }

            // Keeps ASCII capitals, digits and the three signs, and drops the rest: "Natural Color
            // 10.8" becomes "NC10.8". A text of small letters only gives an empty string.
            std::string abbreviation(const std::string &text)
            {
                std::string out;
                for (char c : text)
                    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '/')
                        out += c;
                return out;
            }

            std::string twoDigits(int v) { return svformat("%02d", v); }
        } // namespace

        // The preset filter gets each named preset by non-const reference, and the copy is stored
        // after it returns, so changes the filter makes end up in the stored preset.
        ProductHandler::ProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode,
                                       std::function<bool(nlohmann::ordered_json &)> preset_filter)
            : product(product)
        {
            tree_icon = "\xef\x9c\x93"; // U+F713
            const std::string cfg_file = instrumentConfigFile(product->instrument_name);
            if (cfg_file.empty())
            {
                // The name comes from the product: a zero byte would end the line where a plain
                // name could stand, and a line feed start a line of its own. Each shows as a blank.
                const std::string shown = printable_for_log(instrumentConfigResource(product->instrument_name));
                logger->log(slog::LOG_WARN, "Couldn't open instrument configuration at " + shown + ". Expect degraded experience.");
                handler_name = product->instrument_name;
            }
            else
            {
                // If the merge throws, for instance because the common folder is missing,
                // instrument_cfg already holds the instrument's own file. Its presets are then
                // still offered, in file order, because the sort was skipped.
                try
                {
                    instrument_cfg = loadJsonFile(cfg_file);
                    if (instrument_cfg.is_object() && instrument_cfg.contains("name"))
                        handler_name = instrument_cfg["name"].get<std::string>();
                    mergeCommonPresets(instrument_cfg, product->instrument_name, true);
                    // Indexing a missing "presets" adds a null entry. The loop over presets
                    // further down runs zero times on it.
                    if (!instrument_cfg["presets"].is_null())
                        sortPresets(instrument_cfg["presets"]);
                }
                catch (std::exception &e)
                {
                    logger->error("Instrument configuration invalid! %s", e.what());
                }
            }

            nlohmann::json &contents = product->contents;
            // With source "Sat A", name "Imager" and id "7", the title is "Sat A Imager", the
            // time, then "(7)". In dataset mode the source and time are left out, which gives
            // "Imager (7)".
            if (!dataset_mode)
            {
                if (contents.is_object() && contents.contains("product_source"))
                    handler_name = contents["product_source"].get<std::string>() + " " + handler_name;
                if (contents.is_object() && contents.contains("product_timestamp"))
                    handler_name += " " + timestamp_to_string(contents["product_timestamp"].get<double>(), false);
            }
            if (contents.is_object() && contents.contains("product_id"))
                handler_name += " (" + contents["product_id"].get<std::string>() + ")";

            if (instrument_cfg.is_object() && instrument_cfg.contains("presets"))
            {
                for (auto &preset : instrument_cfg["presets"])
                {
                    // Caught per preset, so a missing name or a filter that throws drops that one
                    // entry and the loop goes on.
                    try
                    {
                        std::string name = preset["name"].get<std::string>();
                        if (preset_filter(preset))
                        {
                            // Both lists must grow together: the menu takes the label from
                            // preset_names[j] and the configuration from presets[j].
                            preset_names.push_back(name);
                            presets.push_back(nlohmann::json(preset));
                        }
                        else
                            logger->log(slog::LOG_DEBUG, "Disabling unavailable preset : " + name);
                    }
                    catch (std::exception &)
                    {
                        // Reading a name that is not text would throw again, this time from inside
                        // the catch block and so out of the constructor.
                        if (hasTextName(preset))
                            logger->log(slog::LOG_WARN, "Error loading preset (" + preset["name"].get<std::string>() + ")! JSON : " + preset.dump());
                        else
                            logger->log(slog::LOG_WARN, "Error loading preset! JSON : " + preset.dump());
                    }
                }
            }
        }

        // Does nothing when the configuration has no "default". setConfig is virtual, so this has
        // to run after the derived handler is constructed; during the base constructor its
        // override is not yet in place.
        void ProductHandler::tryApplyDefaultPreset()
        {
            if (instrument_cfg.is_object() && instrument_cfg.contains("default"))
                setConfig(nlohmann::json(instrument_cfg["default"]));
        }

        // Fallback for handlers that have no saving of their own: calling it is an error, and the
        // directory serves only for the message.
        bool ProductHandler::saveResult(std::string directory) { throw TESSARY_ERROR("saveResult NOT implemented for this handler! => " + directory); }

        // Returns true in the frame in which a preset was picked or "Default" was pressed, so the
        // caller can react to the new configuration.
        bool ProductHandler::renderPresetMenu()
        {
            bool applied = false;
            if (ImGui::CollapsingHeader(tr("Presets"), ImGuiTreeNodeFlags_DefaultOpen))
            {
                // An index of -1 stands for no selection and shows the placeholder text. The upper
                // bound keeps the lookup inside the list.
                const bool valid = selected_preset >= 0 && selected_preset < (int)preset_names.size();
                if (ImGui::BeginCombo("##presetproductcombo", valid ? preset_names[selected_preset].c_str() : tr("Select Preset...")))
                {
                    ImGui::SetNextItemWidth(ImGui::GetContentRegionAvail().x);
                    // ImGui edits a plain character array, so the kept search text is copied in
                    // each frame and back only when it changed. The array holds 255 bytes and the
                    // terminator; longer text is cut.
                    char search[256];
                    std::snprintf(search, sizeof(search), "%s", preset_search.c_str());
                    if (ImGui::InputTextWithHint("##searchpresets", "\xef\x90\xa2   Search", search, sizeof(search)))
                        preset_search = search;
                    for (int j = 0; j < (int)preset_names.size(); j++)
                    {
                        // Filtered entries are skipped rather than removed, so j remains the index
                        // into the full lists.
                        if (!preset_search.empty() && !isStringPresent(preset_names[j], preset_search))
                            continue;
                        if (ImGui::Selectable(preset_names[j].c_str(), j == selected_preset))
                        {
                            // The index is already set while setConfig runs. Unless the handler
                            // keeps its selection, it then returns to -1 and the combo shows the
                            // placeholder again.
                            selected_preset = j;
                            setConfig(presets[j]);
                            if (!keep_preset_selection)
                                selected_preset = -1;
                            const nlohmann::json &preset = presets[j];
                            // The type test must precede the conversion to a string, and the path
                            // test must precede joining it to the resource folder. A preset
                            // without a description just hides the info button, while one that
                            // fails a test is also logged.
                            if (preset.is_object() && preset.contains("description") && preset["description"].is_string() &&
                                isContainedRelativePath(preset["description"].get<std::string>()))
                            {
                                preset_info_md.set_md(loadFileToString(resources::getResourcePath(preset["description"].get<std::string>())));
                                has_preset_description = true;
                            }
                            else
                            {
                                if (preset.is_object() && preset.contains("description"))
                                    logger->log(slog::LOG_ERROR, "Invalid preset description : " + preset["description"].dump());
                                has_preset_description = false;
                            }
                            applied = true;
                        }
                    }
                    ImGui::EndCombo();
                }
                ImGui::SameLine();
                if (ImGui::Button(tr("Default")))
                {
                    tryApplyDefaultPreset();
                    applied = true;
                }
                if (has_preset_description)
                {
                    ImGui::SameLine();
                    if (ImGui::Button("\xef\x91\x89###resetinfo")) // U+F449
                        show_preset_info = true;
                }
            }
            // Drawn outside the collapsing header, so the window stays open when the header is
            // folded.
            if (show_preset_info)
            {
                const char *title = tr("Preset Info");
                widgets::nextWindowWithinDisplay(title, {400 * ui_scale, 400 * ui_scale}, ImGuiCond_Appearing);
                // The pivot of 0.5 puts the window's middle on the given point, which is (960,
                // 540) on a 1920 by 1080 display. It applies only when the window appears, so the
                // user can move it afterwards.
                ImGui::SetNextWindowPos(ImVec2(ImGui::GetIO().DisplaySize.x * 0.5f, ImGui::GetIO().DisplaySize.y * 0.5f), ImGuiCond_Appearing, {0.5f, 0.5f});
                if (ImGui::Begin(title, &show_preset_info, ImGuiWindowFlags_NoSavedSettings))
                    preset_info_md.render();
                // ImGui wants End after Begin even when Begin returns false, unlike EndCombo,
                // which belongs only to an open combo.
                ImGui::End();
            }
            return applied;
        }

        // Returns the name without folder or extension. A given extension must include its dot; it
        // is used here only to look for a free name, so the caller has to add the same one.
        std::string ProductHandler::generateFileName(std::string extension)
        {
            std::string name = corvane_cfg.getSettingValue("corvane_directories", "image_filename_template").get<std::string>();
            std::string directory = corvane_cfg.getSettingValue("corvane_directories", "default_image_output_directory").get<std::string>();
            if (extension.empty())
            {
                // A format setting that is not text falls back to "png".
                nlohmann::ordered_json format = corvane_cfg.getSettingValue("corvane_general", "image_format");
                extension = "." + (format.is_string() ? format.get<std::string>() : std::string("png"));
            }

            nlohmann::json &contents = product->contents;
            std::string source = "Unknown";
            long long timestamp = 0;
            if (contents.is_object() && contents.contains("product_source"))
                source = contents["product_source"].get<std::string>();
            // A product without a timestamp keeps 0, which names the file after 1 January 1970.
            if (contents.is_object() && contents.contains("product_timestamp"))
                timestamp = (long long)std::trunc(contents["product_timestamp"].get<double>());

            // The fields are in UTC, so a name does not depend on the machine's time zone. tm_year
            // counts from 1900 and tm_mon from 0: timestamp 1700000000 gives 123 and 10, and
            // "$y$M$d_$h$m" becomes "20231114_2213".
            std::tm utc{};
            std::time_t t = (std::time_t)timestamp;
            // gmtime_r fails when the year does not fit its field. The date tokens then show the
            // epoch, while "$t" still gives the product's own number.
            if (gmtime_r(&t, &utc) == nullptr)
            {
                std::time_t zero = 0;
                gmtime_r(&zero, &utc);
            }

            // Each value is inserted as it is: dollar signs in names are names, not patterns.
            const std::pair<const char *, std::string> tokens[] = {
                {"$t", std::to_string(timestamp)},
                {"$y", std::to_string(utc.tm_year + 1900)},
                {"$M", twoDigits(utc.tm_mon + 1)},
                {"$d", twoDigits(utc.tm_mday)},
                {"$h", twoDigits(utc.tm_hour)},
                {"$m", twoDigits(utc.tm_min)},
                {"$s", twoDigits(utc.tm_sec)},
                {"$i", product->instrument_name},
                {"$I", upperForm(product->instrument_name)},
                {"$c", content_name},
                {"$C", upperForm(content_name)},
                {"$a", abbreviation(content_name)},
                {"$o", source},
                {"$O", upperForm(source)},
            };
            // Tokens are told apart by case: "$m" is the minute and "$M" the month.
            for (auto &[token, value] : tokens)
                replaceAllStr(name, token, value);

            // Runs after the tokens are filled in, because values may contain slashes too:
            // "10.8/12" becomes "10.8-12" instead of naming a subfolder.
            replaceAllStr(name, "/", "-");
            replaceAllStr(name, "\xc2\xb5", "u");
            replaceAllStr(name, "\xce\xbb=", "");
            name = fileNamePart(name);

            // Unique against what the output folder holds, with the extension the file gets (a
            // link leading nowhere holds its name too).
            if (!directory.empty())
            {
                // (A numbered name may be shortened to fit the folder: it is taken whole.)
                const std::string free = firstFreeName(directory + "/" + name, extension);
                // Cuts the folder with its slash off the front and the extension off the end. For
                // "/out/img.png" with folder "/out" and ".png" it takes 12 - 4 - 1 - 4 = 3
                // characters from position 5, "img".
                name = free.substr(directory.size() + 1, free.size() - directory.size() - 1 - extension.size());
            }
            return name;
        }
    } // namespace handlers
} // namespace corvane
