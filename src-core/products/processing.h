#pragma once

// Rendering, without a user interface, every preset of a product's instrument marked
// "autogen", through the product handler the explorer shows the product with.

#include <memory>
#include <string>
#include <vector>

namespace corvane
{
    namespace products
    {
        class Product;

        // Each automatic preset in turn: reset the handler, apply the preset, render on this
        // thread, save into `directory` (an existing folder). A preset the product cannot make
        // (one the explorer does not offer for it: a channel it lacks, a calibration it has
        // not) is skipped with a line saying why. A failing preset (its render or the
        // processing of its image failed, or its save) is logged ("Error generating preset!
        // ...") and the next one follows. With the product's use_preset_cache, presets
        // recorded in "preset_cache" as saved are skipped and newly saved ones recorded there.
        struct PresetResults
        {
            int saved = 0;  // presets whose result was written
            int failed = 0; // presets that failed, nothing saved under their name
            // One line per failed preset: "<preset name>: <reason>".
            std::vector<std::string> errors;
        };
        PresetResults process_product_with_handler(std::shared_ptr<Product> product, std::string directory);

        // Every product a local "dataset.json" lists, in order, each once however often it is
        // listed (see listedProducts): read without its data first, and loaded whole and
        // processed with its presets into `directory` only when its instrument has an
        // automatic preset. Remote datasets, entries outside the dataset's folder and lists
        // longer than a dataset's are refused, and so is a dataset file that does not exist;
        // the first product that cannot be loaded ends the run (what earlier ones saved
        // stays). Presets that fail do not stop the others, but once all products are done the
        // run throws, naming each failed product and preset with the reason.
        void process_dataset_with_handlers(std::string dataset_path, std::string directory);
    } // namespace products
} // namespace corvane
