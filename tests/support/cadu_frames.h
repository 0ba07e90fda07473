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

    // A receiver that starts in the middle of a transmission (a VFO added while the device
    // runs, a recording replayed from its first sample) may put out a damaged frame or two
    // while its carrier and clock loops pull in: the frame marker was found, the rest of the
    // frame was not yet demodulated right.
    constexpr size_t PULL_IN_FRAMES = 2;

    // Whether `got` is the transmitted frames one after the other, without a frame missing or
    // changed, starting anywhere and wrapping round (the source plays its file in a loop). Up
    // to `pull_in` leading frames that are none of the transmitted ones are passed over.
    inline ::testing::AssertionResult framesInSequence(const std::vector<std::string> &got, const std::vector<std::string> &sent, size_t pull_in = 0)
    {
        size_t first = 0;
        while (first < got.size() && first < pull_in && std::find(sent.begin(), sent.end(), got[first]) == sent.end())
            first++;
        if (first == got.size())
            return ::testing::AssertionFailure() << (got.empty() ? "no frame decoded" : "no transmitted frame decoded");
        auto at = std::find(sent.begin(), sent.end(), got[first]);
        if (at == sent.end())
            return ::testing::AssertionFailure() << "frame " << first << " is none of the transmitted frames"
                                                 << (pull_in > 0 ? " (" + std::to_string(pull_in) + " allowed for the pull-in before it)" : std::string());
        size_t k = (size_t)(at - sent.begin());
        for (size_t i = first + 1; i < got.size(); i++)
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
