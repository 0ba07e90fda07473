#pragma once

// Integer histograms and histogram-matching tables.

#include <vector>

namespace corvane
{
    namespace image
    {
        namespace histogram
        {
            // Counts of each value 0 .. size - 1; a value outside that range throws.
            std::vector<int> get_histogram(std::vector<int> values, int size);
            // Running sums of a histogram (no scaling despite the name).
            std::vector<int> equalize_histogram(std::vector<int> histogram);
            // Index of the first entry equal to value, or -1.
            int try_find_val(std::vector<int> &histogram, int value);
            // Index of the first entry holding the smallest value at or above value, or -1
            // when every entry is below it. index is kept for callers and has no effect.
            int find_target_value_hist(std::vector<int> &histogram, int index, int value);
            // For each level j of source (a cumulative histogram), the level of reference
            // whose cumulative count first reaches source[j]; levels beyond reference's total
            // map to its last level. size is kept for callers and has no effect.
            std::vector<int> make_hist_match_table(std::vector<int> source, std::vector<int> reference, int size);
        } // namespace histogram
    } // namespace image
} // namespace corvane
