#pragma once

// Small drawing helpers shared by the tracking panels.

#include "utils/strings.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

    // The entries of a list of names that each of `VIEWS` views shows: those whose name holds
    // the view's search text (letter case aside; an empty text is in every name). A full
    // element database has hundreds of thousands of names, too many to search on every frame,
    // so the list is walked again only when something the walk depends on changed.
    template <size_t VIEWS>
    class NameFilter
    {
    public:
        // Everything a walk depends on: a frame whose inputs equal the last walk's walks nothing.
        struct Inputs
        {
            std::array<std::string, VIEWS> searches;
            size_t count = 0;                     // entries 0 .. count - 1
            uint64_t names_version = 0;           // bumped by the owner when it reads its names again
            std::shared_ptr<const void> elements; // the list the entries index, by identity
            std::vector<int> grouping;            // what decides an entry's view, when there are several
            bool operator==(const Inputs &) const = default;
        };

        // `name(i)` is entry i's name; `view_of(i)` the view entry i belongs to, -1 for none.
        template <typename Name, typename ViewOf>
        void update(Inputs inputs, Name name, ViewOf view_of)
        {
            if (walks_ > 0 && inputs == last)
                return;
            for (auto &v : views)
                v.clear();
            for (size_t i = 0; i < inputs.count; i++)
            {
                const int v = view_of((int)i);
                if (v >= 0 && v < (int)VIEWS && isStringPresent(name((int)i), inputs.searches[v]))
                    views[v].push_back((int)i);
            }
            last = std::move(inputs);
            walks_++;
        }
        template <typename Name>
        void update(Inputs inputs, Name name)
        {
            update(std::move(inputs), name, [](int) { return 0; });
        }

        const std::vector<int> &entries(size_t view = 0) const { return views[view]; }
        // How many times the list was walked: what showing it costs beyond the rows on screen.
        uint64_t walks() const { return walks_; }

    private:
        std::array<std::vector<int>, VIEWS> views;
        Inputs last;
        uint64_t walks_ = 0;
    };

    // The rows of `entries` inside the current window's view (a list box, a combo's popup) as
    // selectables, so that a list of any length costs the rows on screen. Each row is named
    // `name(entry)` and pushes the entry as its id; `selection` is the entry drawn selected;
    // `on_click` gets the entry clicked. `selectable_flags` are ImGuiSelectableFlags.
    void clippedRows(const std::vector<int> &entries, const std::function<const char *(int)> &name, int selection, int selectable_flags,
                     const std::function<void(int)> &on_click);
} // namespace corvane::tracking_ui
