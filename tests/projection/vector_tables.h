/*
 * Turns a CSV table into rows keyed by column name, and parses JSON files whole. A table passes
 * through readCsv, which splits the header and each later line with splitCsvLine; gcpSet then
 * converts four named columns into control points. An unreadable file or unknown column throws, so
 * a bad fixture stops the test instead of yielding empty data.
 */
#pragma once

// Reading the committed reference tables (CSV with a header line, quoted fields allowed)
// and JSON files of tests/data/projection.

#include "projection/gcp.h"

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

namespace projection_test
{
    inline std::string dataPath(const std::string &name) { return std::string(TESSARY_TEST_DATA_DIR) + "/projection/" + name; }

    struct CsvRow
    {
        std::map<std::string, std::string> fields;

        const std::string &text(const std::string &column) const
        {
            auto it = fields.find(column);
            if (it == fields.end())
                throw std::runtime_error("no column " + column);
            return it->second;
        }
        // An empty cell makes std::stod throw, so test optional columns with empty() first.
        double number(const std::string &column) const { return std::stod(text(column)); }
        bool empty(const std::string &column) const { return text(column).empty(); }
    };

    inline std::vector<std::string> splitCsvLine(const std::string &line)
    {
        // Starts with one empty field so that out.back() is valid from the first character; "a,,b"
        // gives three fields, the middle one empty.
        std::vector<std::string> out(1);
        bool quoted = false;
        for (size_t i = 0; i < line.size(); i++)
        {
            const char c = line[i];
            if (quoted)
            {
                // Inside quotes a doubled quote stands for one literal quote, and the extra i++
                // skips its second half: "x ""y"", z" reads as x "y", z, in one field.
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"')
                    out.back() += '"', i++;
                else if (c == '"')
                    quoted = false;
                else
                    out.back() += c;
            }
            else if (c == '"')
                quoted = true;
            else if (c == ',')
                out.emplace_back();
            else if (c != '\r')
                out.back() += c;
        }
        return out;
    }

    inline std::vector<CsvRow> readCsv(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot read " + path);
        std::string line;
        std::getline(in, line);
        const std::vector<std::string> header = splitCsvLine(line);
        std::vector<CsvRow> rows;
        while (std::getline(in, line))
        {
            if (line.empty())
                continue;
            std::vector<std::string> values = splitCsvLine(line);
            CsvRow row;
            // The header decides the columns: a short row is padded with empty text, and values
            // beyond the header are dropped.
            for (size_t i = 0; i < header.size(); i++)
                row.fields[header[i]] = i < values.size() ? values[i] : "";
            rows.push_back(std::move(row));
        }
        return rows;
    }

    inline nlohmann::json readJson(const std::string &path)
    {
        std::ifstream in(path);
        if (!in)
            throw std::runtime_error("cannot read " + path);
        return nlohmann::json::parse(in);
    }

    // A GCP set of the thin-plate-spline references, every row of it.
    inline std::vector<corvane::projection::GCP> gcpSet(const std::string &name)
    {
        std::vector<corvane::projection::GCP> gcps;
        // The braces fill GCP by position, so longitude must stay before latitude.
        for (const auto &row : readCsv(dataPath("tps/gcps_" + name + ".csv")))
            gcps.push_back({row.number("pixel_x"), row.number("pixel_y"), row.number("lon_deg"), row.number("lat_deg")});
        return gcps;
    }
} // namespace projection_test
