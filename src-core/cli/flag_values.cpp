#include "cli/flag_values.h"
#include "core/logger.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cmath>

namespace corvane
{
    namespace cli
    {
        void addParameterFlag(CLI::App *subcommand, FlagTexts &texts, const std::string &name, const std::string &help, const std::string *shown_default)
        {
            auto text = std::make_shared<std::string>();
            CLI::Option *option;
            try
            {
                option = subcommand->add_option("--" + name, *text, help)->expected(0, 1);
            }
            catch (const CLI::ConstructionError &e)
            {
                // A name the parser cannot take ("help", one with spaces...): one parameter
                // lost beats a program that cannot start.
                logger->warn("Parameter %s of %s cannot be a command-line flag (%s), skipped", name.c_str(), subcommand->get_name().c_str(), e.what());
                return;
            }
            if (shown_default != nullptr)
                option->option_text("TEXT=" + *shown_default); // shown only: a bare flag must still mean true
            texts[name] = text;
        }

        void collectParameterFlags(CLI::App *subcommand, const FlagTexts &texts, nlohmann::json &parameters)
        {
            for (CLI::Option *option : subcommand->get_options())
            {
                if (option->count() == 0 || !option->nonpositional())
                    continue;
                const auto &long_names = option->get_lnames();
                if (long_names.size() != 1)
                    continue;
                const std::string &name = long_names[0];
                if (!texts.count(name))
                    continue;

                const auto &results = option->results();
                std::string text = results.empty() ? std::string() : results.back(); // the last occurrence counts
                if (text.empty())
                {
                    parameters[name] = true;
                    continue;
                }
                nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
                if (value.is_discarded())
                    value = text;
                else if (value.is_number_float() && text.find('.') == std::string::npos)
                {
                    // 6e6 is meant as a whole number of samples or hertz
                    double whole = value.get<double>();
                    if (std::trunc(whole) == whole && std::fabs(whole) < 9.2e18)
                        value = (int64_t)whole;
                }
                parameters[name] = value;
            }
        }

        std::string shownValue(const nlohmann::json &value)
        {
            if (value.is_string())
                return value.get<std::string>();
            return value.dump();
        }
    } // namespace cli
} // namespace corvane
