#pragma once

// The base of every product handler: the instrument configuration of the product's
// instrument ("instrument_cfgs/<instrument>.json" in the resources, with the presets of the
// files below "instrument_cfgs/common" that list the instrument merged in), the usable
// presets in name order, the display name, the "Presets" menu section and output file names.
//
// Instrument configuration: {"name": display name, "presets": [preset...], "default": config}
// Common preset file:       {"instruments": [instrument names], "presets": [preset...]}
// Preset:                   a handler configuration with "name", optional "description"
//                           (a Markdown resource) and "autogen" (rendered automatically).

#include "handlers/handler.h"
#include "handlers/processing_handler.h"
#include "products/product.h"
#include "widgets/markdown.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace handlers
    {
        class ProductHandler : public Handler, public ProcessingHandler
        {
        public:
            std::string handler_name;
            std::string preset_search;
            std::vector<nlohmann::json> presets;
            std::vector<std::string> preset_names;
            int selected_preset = -1;
            bool has_preset_description = false;
            bool show_preset_info = false;
            widgets::MarkdownHelper preset_info_md; // the chosen preset's description
            bool keep_preset_selection = false;
            std::shared_ptr<products::Product> product;
            nlohmann::ordered_json instrument_cfg;
            std::string content_name;

        public:
            ProductHandler(std::shared_ptr<products::Product> product, bool dataset_mode = false,
                           std::function<bool(nlohmann::ordered_json &)> preset_filter = [](nlohmann::ordered_json &) { return true; });

            std::string getName() override { return handler_name; }
            std::string getID() override { return "product_handler"; }

            // Applies the instrument's "default" configuration, when it has one.
            void tryApplyDefaultPreset();
            // Draws the Presets section; true when it applied a configuration this frame.
            bool renderPresetMenu();
            // The output file name (no directory, no extension) from the configured template,
            // unique in the default image output directory with `extension` (the configured
            // image format when empty).
            std::string generateFileName(std::string extension = "");
            // Writes the current result into `directory`; true when something was saved.
            virtual bool saveResult(std::string directory);
        };

        // The resource name of an instrument's configuration, "instrument_cfgs/<instrument>.json".
        std::string instrumentConfigResource(const std::string &instrument_name);

        // The file of an instrument's configuration, or "" when it has none. A product names its
        // instrument, and a product may come from anywhere: a name that is not a plain file name
        // (one with a "/" or "\\", ".", "..", a zero byte) could lead to any file of the machine,
        // so it is taken as one of an instrument without a configuration and nothing is looked up.
        std::string instrumentConfigFile(const std::string &instrument_name);

        // Appends to cfg["presets"] the presets of every file below "instrument_cfgs/common"
        // that lists `instrument_name`. A missing folder throws; with `report_errors` files
        // that cannot be read are logged (else skipped silently) and so is an error of the
        // walk, which ends it.
        void mergeCommonPresets(nlohmann::ordered_json &cfg, const std::string &instrument_name, bool report_errors);
    } // namespace handlers
} // namespace corvane
