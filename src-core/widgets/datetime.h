#pragma once

// A point in time in UTC, typed as year/month/day hour:minute:second.fraction, or "now"
// with the Auto box ticked. Exchanged as UNIX seconds; -1 stands for "now".
//
// Two-digit fields move the keyboard focus on once two digits are in (a leading 0 waits for
// the second digit), the year once four are; out-of-range values are corrected when a field
// is left (month and hour clamped, a day outside 1..31 becomes 1). Escape gives a field its old
// value back and leaves the focus on it. The fraction holds the microseconds of the second,
// shown as six digits.

#include <ctime>
#include <string>

namespace corvane
{
    namespace widgets
    {
        class DateTimePicker
        {
        public:
            std::tm time_utc{};
            bool auto_now = false;
            bool auto_at_frame_start = false;
            bool zero_typed = false; // a two-digit field got a leading 0
            int year = 1970;
            int month = 1;
            int fraction = 0; // microseconds
            std::string label; // part of the fields' ids only
            bool date_only = false;

            DateTimePicker(std::string label, double timestamp, bool date_only = false);

            // Loads a time (-1: "now", the box ticked). A value that is not finite or that the
            // C library cannot break down leaves the picker as it was.
            void handle_input(double timestamp);
            void set(double timestamp) { handle_input(timestamp); }
            // -1 while "now"; else the fields as UNIX seconds (timegm's normalisation: day 31
            // of a 30-day month is the 1st of the next).
            double get() const;
            void draw();
        };
    } // namespace widgets
} // namespace corvane
