/*
 * Passes input lines to a shell command by way of a temporary file and parses what it prints into
 * one row of doubles per line. No rows come back when the temporary file or the pipe cannot be
 * opened.
 */
#pragma once

// Runs a command-line tool on lines of input and reads back each output line as numbers.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace test_support
{
    inline std::vector<std::vector<double>> runNumericTool(const std::string &command, const std::vector<std::string> &input_lines)
    {
        char path[] = "/tmp/tessary-tool-input-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return {};
        close(fd);
        {
            // The enclosing block ends the stream's life, so the lines are flushed before the
            // command reads the file.
            std::ofstream in(path);
            for (auto &l : input_lines)
                in << l << "\n";
        }
        std::vector<std::vector<double>> rows;
        FILE *p = popen((command + " < " + path).c_str(), "r");
        if (p != nullptr)
        {
            char buf[4096];
            while (std::fgets(buf, sizeof(buf), p))
            {
                std::istringstream ss(buf);
                std::vector<double> row;
                // A field strtod cannot parse becomes 0 and keeps its column; a blank line gives
                // an empty row.
                std::string field;
                while (ss >> field)
                    row.push_back(std::strtod(field.c_str(), nullptr));
                rows.push_back(row);
            }
            pclose(p);
        }
        std::remove(path);
        return rows;
    }

    // Fifteen significant digits print 0.1 as 0.1, without binary rounding noise.
    inline std::string fmt(double v)
    {
        char buf[64];
        std::snprintf(buf, sizeof(buf), "%.15g", v);
        return buf;
    }
} // namespace test_support
