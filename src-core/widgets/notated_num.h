#pragma once

// A one-line number entry in SI notation: it shows its value with a prefix and a unit
// ("2.4 Msps") and reads typed values in the same notation. The user may type the unit or
// leave it out, put spaces anywhere and end the number with a prefix letter (k, M, G, and
// for the wider types T and P; either case, so "m" is mega, never milli). Drawn through
// RImGui, so remote user interfaces show it too. Instances for int, long, unsigned long
// and double.

#include <string>

namespace corvane
{
    namespace widgets
    {
        template <typename T>
        class NotatedNum
        {
        public:
            std::string text; // what the field shows and the user edits
            T value;
            std::string label; // label and identifier of the field
            std::string unit;  // may be empty
            std::string last_text; // the text of the last accepted value

        public:
            NotatedNum(std::string label, T value, std::string unit);

            T get() { return value; }
            void set(T value);
            // The entry field; true on the frame an edit ended, whether or not the text
            // could be read.
            bool draw();
            // Reads `text` into `value`; a text that is no number brings the previous one back.
            void parse_input();
        };
    } // namespace widgets
} // namespace corvane
