#pragma once

#include "core/logger.h"
#include "pipeline/module.h"

#include <deque>
#include <memory>
#include <mutex>

namespace corvane
{
    namespace pipeline
    {
        namespace products
        {
            // The last step of an offline run: renders the automatic presets of every product
            // its input "dataset.json" lists into the dataset's folder, collecting the log
            // while it works for its window.
            class ProductsProcessorModule : public ProcessingModule
            {
            public:
                // The most recent log lines, with their levels.
                class LogView : public slog::LoggerSink
                {
                public:
                    explicit LogView(size_t limit) : limit(limit) {}
                    void receive(slog::LogMsg log) override;
                    void draw();
                    std::deque<slog::LogMsg> lines();

                private:
                    std::mutex mtx;
                    std::deque<slog::LogMsg> kept;
                    size_t limit;
                    bool scroll = false;
                };

                std::shared_ptr<LogView> logger_sink = std::make_shared<LogView>(500);

            public:
                ProductsProcessorModule(std::string input_file, std::string output_file_hint, nlohmann::json parameters);

                void process() override;
                void drawUI(bool window) override;
                std::string getIDM() override { return getID(); }

                static std::string getID() { return "products_processor"; }
                static nlohmann::json getParams();
                static std::shared_ptr<ProcessingModule> getInstance(std::string input_file, std::string output_file_hint, nlohmann::json parameters);
            };
        } // namespace products
    } // namespace pipeline
} // namespace corvane
