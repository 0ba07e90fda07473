/*
 * Counts values into histograms, accumulates them, and derives a table that maps the levels of one
 * histogram onto another. The matching step compares running sums, so both histograms go through
 * equalize_histogram before make_hist_match_table.
 */
#include "image/histogram.h"
#include "core/exception.h"

#include <climits>
#include <string>

namespace corvane
{
    namespace image
    {
        namespace histogram
        {
            std::vector<int> get_histogram(std::vector<int> values, int size)
            {
                std::vector<int> counts(size);
                for (int v : values)
                {
                    if (v < 0 || v >= size)
                        throw TESSARY_ERROR("get_histogram value " + std::to_string(v) + " outside 0 to " +
                                                      std::to_string(size - 1) + "!");
                    counts[v]++;
                }
                return counts;
            }

            std::vector<int> equalize_histogram(std::vector<int> histogram)
            {
                // The parameter is a copy, so it is summed in place: 1, 2, 3 becomes 1, 3, 6.
                for (size_t j = 1; j < histogram.size(); j++)
                    histogram[j] += histogram[j - 1];
                return histogram;
            }

            int try_find_val(std::vector<int> &histogram, int value)
            {
                for (size_t i = 0; i < histogram.size(); i++)
                    if (histogram[i] == value)
                        return (int)i;
                return -1;
            }

            int find_target_value_hist(std::vector<int> &histogram, int index, int value)
            {
                // The smallest stored value at or above the target, then its first position:
                // the same answer as counting up from the target, without the walk over every
                // integer between (and without looping forever when none exists).
                bool found = false;
                int best = INT_MAX;
                // In 1, 3, 3, 7 a target of 2 finds best = 3 and returns index 1. The flag tells a
                // stored INT_MAX from no match at all.
                for (int v : histogram)
                    if (v >= value && v <= best)
                    {
                        best = v;
                        found = true;
                    }
                return found ? try_find_val(histogram, best) : -1;
            }

            std::vector<int> make_hist_match_table(std::vector<int> source, std::vector<int> reference, int size)
            {
                // source is indexed by the reference's levels, so it may be longer but not
                // shorter.
                if (source.size() < reference.size())
                    throw TESSARY_ERROR("make_hist_match_table source histogram is shorter than the reference!");
                std::vector<int> table(reference.size());
                for (size_t j = 0; j < reference.size(); j++)
                {
                    int t = find_target_value_hist(reference, (int)j, source[j]);
                    if (t < 0)
                        t = (int)reference.size() - 1;
                    // A match at level 0 leaves j unchanged. With reference 2, 5, 9 and source 1,
                    // 2, 12, level 1 matches entry 0 and so stays 1, while 12 exceeds the total
                    // and gives the last level, 2. Each level scans the whole reference, so time
                    // grows with the square of its length.
                    table[j] = (t == 0 && j != 0) ? (int)j : t;
                }
                if (!table.empty())
                    table[0] = 0;
                return table;
            }
        } // namespace histogram
    } // namespace image
} // namespace corvane
