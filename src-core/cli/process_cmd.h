#pragma once

#include "cli/command_handler.h"

#include <string>

namespace corvane
{
    // "process <product> <directory>": renders the automatic presets of a stored product,
    // or of every product of a dataset, into a folder.
    class ProcessCmdHandler : public CmdHandler
    {
    public:
        ProcessCmdHandler() : CmdHandler("process") {}
        void reg(CLI::App *app) override;
        void run(CLI::App *app, CLI::App *subcom, bool is_gui) override;
    };

    // Creates `directory` when it is missing, then processes `product`: a product directory,
    // "product.cbor" or URL, or a "dataset.json" (or a folder holding one and no
    // "product.cbor"), whose products are all processed.
    void processProductsOrDataset(std::string product, std::string directory);
} // namespace corvane
