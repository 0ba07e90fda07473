#pragma once

// Small drawing helpers shared by the tracking panels.

#include <string>

namespace corvane::tracking_ui
{
    // The icon font's magnifying glass (U+F422).
    constexpr const char *SEARCH_ICON = "\xef\x90\xa2";

    // Said where a list of satellites would be.
    constexpr const char *NO_ELEMENTS_TEXT = "No satellites: the element database is empty";
    // Draws NO_ELEMENTS_TEXT, dimmed and wrapped to the panel's width, which a scaled
    // interface easily makes narrower than the sentence.
    void noElementsNote();

    // A text field with a hint over a std::string (at most 255 bytes are edited).
    bool inputTextWithHint(const char *label, const char *hint, std::string &text);

    // A duration as hours, minutes and seconds joined by colons, each below 10 with a leading
    // zero ("01:05:09"); negative parts keep their sign.
    std::string formatCountdown(double seconds);
} // namespace corvane::tracking_ui
