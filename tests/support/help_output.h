#pragma once

// A program's printed help, told apart from the log lines printed around it.

#include <regex>
#include <string>
#include <vector>

namespace test_support
{
    struct HelpOutput
    {
        std::vector<std::string> logged; // the log lines ("[hh:mm:ss - ..."), in order
        std::string help;                // everything else
        // Whether the help opens the text, nothing but blank lines before its title.
        bool startsWithTheHelp() const { return help.find_first_not_of('\n') == help.find("Tessary v"); }
    };

    inline HelpOutput splitHelpOutput(const std::string &output)
    {
        static const std::regex log_line(R"((^|\n)\[\d\d:\d\d:\d\d - [^\n]*)");
        HelpOutput split;
        for (std::sregex_iterator it(output.begin(), output.end(), log_line), end; it != end; ++it)
            split.logged.push_back((*it)[0]);
        split.help = std::regex_replace(output, log_line, "");
        return split;
    }
} // namespace test_support
