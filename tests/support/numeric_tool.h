#pragma once

// Runs a command-line tool on lines of input and reads back each output line as numbers.

#include "support/processes.h"
#include "support/temp_dir.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace test_support
{
    // command: a shell command line that reads standard input.
    inline std::vector<std::vector<double>> runNumericTool(const std::string &command, const std::vector<std::string> &input_lines)
    {
        TempDir dir;
        const std::string input = dir.file("input");
        {
            std::ofstream in(input);
            for (auto &l : input_lines)
                in << l << "\n";
        }
        std::vector<std::vector<double>> rows;
        std::istringstream out(runCommand(command + " < " + shellQuote(input)));
        std::string line;
        while (std::getline(out, line))
        {
            std::istringstream ss(line);
            std::vector<double> row;
            std::string field;
            while (ss >> field)
                row.push_back(std::strtod(field.c_str(), nullptr));
            rows.push_back(row);
        }
        return rows;
    }

    inline std::string fmt(double v)
    {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.15g", v);
        return buf;
    }
} // namespace test_support
