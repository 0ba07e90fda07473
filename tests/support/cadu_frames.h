#pragma once

// Decoded frames as tests meet them: the frames of a CADU file, whether a run decoded the
// transmitted frames in order (the file source plays its recording in a loop), and the
// files a run wrote.

#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support
{
    // The frames of a file of CADUs.
    inline std::vector<std::string> readCadus(const std::string &path, size_t cadu_size)
    {
        std::string bytes = test_support::readFile(path);
        std::vector<std::string> out;
        for (size_t i = 0; i + cadu_size <= bytes.size(); i += cadu_size)
            out.push_back(bytes.substr(i, cadu_size));
        return out;
    }

    // Whether `got` is the transmitted frames one after the other, without a frame missing or
    // changed, starting anywhere and wrapping round (the source plays its file in a loop).
    inline ::testing::AssertionResult framesInSequence(const std::vector<std::string> &got, const std::vector<std::string> &sent)
    {
        if (got.empty())
            return ::testing::AssertionFailure() << "no frame decoded";
        auto at = std::find(sent.begin(), sent.end(), got[0]);
        if (at == sent.end())
            return ::testing::AssertionFailure() << "frame 0 is none of the transmitted frames";
        size_t k = (size_t)(at - sent.begin());
        for (size_t i = 1; i < got.size(); i++)
        {
            k = (k + 1) % sent.size();
            if (got[i] != sent[k])
            {
                auto other = std::find(sent.begin(), sent.end(), got[i]);
                return ::testing::AssertionFailure() << "frame " << i << " of " << got.size() << " is "
                                                     << (other == sent.end() ? "none of the transmitted frames" : "transmitted frame " + std::to_string(other - sent.begin()))
                                                     << ", expected transmitted frame " << k;
            }
        }
        return ::testing::AssertionSuccess();
    }

    // The first file below `dir` (recursively) whose name ends with `suffix`.
    inline std::vector<std::string> filesEndingWith(const std::string &dir, const std::string &suffix)
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (std::filesystem::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        {
            std::string p = it->path().string();
            if (p.size() >= suffix.size() && p.compare(p.size() - suffix.size(), suffix.size(), suffix) == 0)
                out.push_back(p);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
} // namespace test_support
