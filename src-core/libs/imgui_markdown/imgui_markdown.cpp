/*
 * Renders a Markdown string into the current ImGui window, with no state of its own between calls.
 * Markdown cuts the text into lines, decides from the line at hand which kind of block starts
 * there and consumes the lines that belong to it. Rules and code blocks are painted directly;
 * headings, list items and paragraphs go through InlineParser, which fills an Inline with styled
 * pieces and links, and then through Layout, which wraps, paints and makes the links clickable.
 * Pieces refer to links by index, and one link counter runs through all blocks of a call so that
 * widget ids stay distinct.
 */
#include "imgui_markdown.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

namespace ImGui
{
    namespace
    {
        // An alpha of zero in the configuration means no colour was chosen, so the style's
        // hovered-button colour stands in.
        ImVec4 linkColourOf(const MarkdownConfig &config) { return config.linkColour.w > 0 ? config.linkColour : GetStyle().Colors[ImGuiCol_ButtonHovered]; }

        // A stretch of inline text in one style.
        struct Piece
        {
            // Empty for an image piece, which only marks the image's place in the flow; what to
            // draw comes from its LinkTarget.
            std::string text;
            // Bold and italic may both be set. A code span starts with neither, but gains them
            // when it sits in a link that emphasis surrounds.
            bool bold = false;
            bool italic = false;
            bool code = false;
            int link = -1; // index into the block's links
        };

        struct LinkTarget
        {
            // The source between the brackets, with its emphasis marks still in it; this is what
            // callbacks receive, while the styled words are separate pieces.
            std::string text;
            std::string url;
            bool image = false;
        };

        // The parsed form of one block. Pieces are in drawing order, and since Piece::link is an
        // index into links, links may only be appended to.
        struct Inline
        {
            std::vector<Piece> pieces;
            std::vector<LinkTarget> links;
        };

        bool isSpace(char c) { return c == ' ' || c == '\t'; }
        bool isWordChar(char c) { return std::isalnum((unsigned char)c) != 0; }

        // Splits inline Markdown into styled pieces and links.
        class InlineParser
        {
        public:
            // Keeps a reference, so the Inline must outlive the parser. Results are appended to
            // whatever it already holds.
            explicit InlineParser(Inline &out) : out(out) {}

            // Pass -1 as link for ordinary text. The text of a link is parsed by a nested call
            // with that link's index; there brackets and angle brackets count as plain characters,
            // so the recursion is one level deep at most.
            void parse(const std::string &s, int link)
            {
                bool bold = false, italic = false;
                std::string text;
                // Must run before a style flag changes and before any other piece is appended;
                // otherwise pending text would take the wrong style or land after its successor.
                // Empty text gives no piece.
                auto flush = [&]() {
                    if (text.empty())
                        return;
                    Piece p;
                    p.text = text;
                    p.bold = bold;
                    p.italic = italic;
                    p.link = link;
                    out.pieces.push_back(p);
                    text.clear();
                };

                for (size_t i = 0; i < s.size();)
                {
                    const char c = s[i];
                    // Tested before all markers so that an escaped one, such as \*, becomes a
                    // literal character. A backslash before a letter, digit or space is kept as
                    // text.
                    if (c == '\\' && i + 1 < s.size() && std::ispunct((unsigned char)s[i + 1]))
                    {
                        text += s[i + 1];
                        i += 2;
                        continue;
                    }
                    if (c == '`')
                    {
                        // Nothing inside a code span is interpreted: "a `b*c*` d" gives the pieces
                        // "a ", "b*c*" and " d". Without a closing backtick the opening one falls
                        // through to plain text.
                        size_t end = s.find('`', i + 1);
                        if (end != std::string::npos)
                        {
                            flush();
                            Piece p;
                            p.text = s.substr(i + 1, end - i - 1);
                            p.code = true;
                            p.link = link;
                            out.pieces.push_back(p);
                            i = end + 1;
                            continue;
                        }
                    }
                    if (link < 0 && (c == '[' || (c == '!' && i + 1 < s.size() && s[i + 1] == '[')))
                    {
                        const bool image = c == '!';
                        const size_t open = image ? i + 1 : i;
                        // For "[a](b)", open is 0, close is 2 and paren is 5, so the text is one
                        // character from position 1 and the address one character from position 4.
                        // If any part is missing, the bracket is handled as ordinary text.
                        const size_t close = s.find(']', open + 1);
                        if (close != std::string::npos && close + 1 < s.size() && s[close + 1] == '(')
                        {
                            const size_t paren = s.find(')', close + 2);
                            if (paren != std::string::npos)
                            {
                                flush();
                                LinkTarget t;
                                t.text = s.substr(open + 1, close - open - 1);
                                t.url = trimTitle(s.substr(close + 2, paren - close - 2));
                                t.image = image;
                                out.links.push_back(t);
                                const int index = (int)out.links.size() - 1;
                                if (image)
                                {
                                    // The piece has no text but keeps the image's position among
                                    // the words around it.
                                    Piece p;
                                    p.link = index;
                                    out.pieces.push_back(p);
                                }
                                else
                                {
                                    // The link's text may hold emphasis of its own.
                                    const size_t first = out.pieces.size();
                                    parse(t.text, index);
                                    // The nested call starts with plain style, so the style around
                                    // the link is merged in afterwards. In "**[a *b*](u)**" the
                                    // nested call yields "a " plain and "b" italic; here they
                                    // become bold and bold italic.
                                    for (size_t k = first; k < out.pieces.size(); k++)
                                    {
                                        out.pieces[k].bold = out.pieces[k].bold || bold;
                                        out.pieces[k].italic = out.pieces[k].italic || italic;
                                    }
                                }
                                i = paren + 1;
                                continue;
                            }
                        }
                    }
                    if (link < 0 && c == '<')
                    {
                        const size_t close = s.find('>', i + 1);
                        const std::string inner = close == std::string::npos ? "" : s.substr(i + 1, close - i - 1);
                        // Only these prefixes make a link; any other "<" stays as text. With no
                        // closing ">" inner is empty and fails the test, so close is a valid
                        // position inside the branch.
                        if (inner.rfind("http://", 0) == 0 || inner.rfind("https://", 0) == 0 || inner.rfind("mailto:", 0) == 0)
                        {
                            flush();
                            out.links.push_back({inner, inner, false});
                            Piece p;
                            p.text = inner;
                            p.bold = bold;
                            p.italic = italic;
                            p.link = (int)out.links.size() - 1;
                            out.pieces.push_back(p);
                            i = close + 1;
                            continue;
                        }
                    }
                    if (c == '*' || c == '_')
                    {
                        // Two equal marks are taken together as bold before a single one can mean
                        // italic. "***a***" therefore opens bold, then italic, and closes bold,
                        // then italic.
                        const bool doubled = i + 1 < s.size() && s[i + 1] == c;
                        const size_t len = doubled ? 2 : 1;
                        // The ends of the string count as spaces, so a marker at the very start
                        // cannot close a style and one at the very end cannot open one.
                        const char before = i > 0 ? s[i - 1] : ' ';
                        const char after = i + len < s.size() ? s[i + len] : ' ';
                        // A reference, so that the toggle below changes bold or italic itself.
                        bool &flag = doubled ? bold : italic;
                        // Opens before a word, closes after one; "_" only at word edges, so
                        // snake_case names stay as written.
                        const bool opens = !flag && !isSpace(after) && (c == '*' || !isWordChar(before));
                        const bool closes = flag && !isSpace(before) && (c == '*' || !isWordChar(after));
                        // A marker that does neither is text: in "2 * 3" the star is followed by a
                        // space and no italic is open, so it is drawn.
                        if (opens || closes)
                        {
                            flush();
                            flag = !flag;
                            i += len;
                            continue;
                        }
                    }
                    text += c;
                    i++;
                }
                flush();
            }

        private:
            Inline &out;

            // "url "title"" keeps the address only.
            static std::string trimTitle(std::string url)
            {
                // Leading blanks go first, or the search for a space below would stop at position
                // 0 and leave an empty address.
                while (!url.empty() && isSpace(url.front()))
                    url.erase(url.begin());
                const size_t space = url.find(' ');
                if (space != std::string::npos)
                    url.resize(space);
                // Done after the title is cut off, because only then is ">" the last character:
                // <a.png> "t" becomes <a.png> and then a.png.
                if (url.size() >= 2 && url.front() == '<' && url.back() == '>')
                    url = url.substr(1, url.size() - 2);
                return url;
            }
        };

        // Lays inline pieces out in the current window, wrapping at its right edge.
        class Layout
        {
        public:
            // Holds both arguments by reference. draw advances the counter, which the caller
            // shares among the layouts of all its blocks.
            Layout(const MarkdownConfig &config, int &link_counter) : config(config), link_counter(link_counter) {}

            // Draws the pieces from `indent` pixels right of the cursor; the cursor ends below.
            void draw(const Inline &in, float indent)
            {
                ImGuiWindow *window = GetCurrentWindow();
                const ImVec2 start = GetCursorScreenPos();
                left = start.x + indent;
                // At least one pixel wide, so a large indent in a narrow window gives one word per
                // line instead of a negative width.
                right = std::max(left + 1.0f, start.x + GetContentRegionAvail().x);
                pen = ImVec2(left, start.y);
                line_height = GetFontSize();
                // A screen position, the rightmost x reached so far; it is turned into a width
                // only for the Dummy at the end.
                width_used = start.x;
                line_open = true;
                // One list of word rectangles for each link, filled by drawText and read once all
                // pieces are drawn.
                link_rects.assign(in.links.size(), {});
                // The base is taken before the counter moves on: a first block with two links uses
                // numbers 0 and 1, and the next block starts at 2.
                const int first_link = link_counter;
                link_counter += (int)in.links.size();

                for (const Piece &p : in.pieces)
                {
                    MarkdownFormatInfo info;
                    info.config = &config;
                    if (p.link >= 0 && in.links[p.link].image)
                    {
                        drawImage(in.links[p.link], first_link + p.link);
                        continue;
                    }
                    if (p.link >= 0)
                        info.type = MarkdownFormatType::LINK;
                    else if (p.bold || p.italic)
                    {
                        // Level 2 stands for bold, with or without italic, and 1 for italic alone.
                        // Text in a link is reported as LINK whatever its emphasis.
                        info.type = MarkdownFormatType::EMPHASIS;
                        info.level = p.bold ? 2 : 1;
                    }
                    // Called before the piece is drawn because drawText reads the current font and
                    // text colour, so what the callback pushes takes effect. The matching call
                    // afterwards lets it pop.
                    if (config.formatCallback)
                        config.formatCallback(info, true);
                    drawText(window, p);
                    if (config.formatCallback)
                        config.formatCallback(info, false);
                }

                // Links: one interaction for all the words of each.
                for (size_t l = 0; l < in.links.size(); l++)
                {
                    // Images handle their clicks in drawImage, and a link without visible words
                    // has no area to click.
                    if (in.links[l].image || link_rects[l].empty())
                        continue;
                    bool hovered = false, clicked = false;
                    for (size_t r = 0; r < link_rects[l].size(); r++)
                    {
                        const ImRect &bb = link_rects[l][r];
                        // The link's number is the scope and the word's number the id within it,
                        // so every word of every link is a separate ImGui item. A word that
                        // ItemAdd reports as clipped takes no part in the interaction.
                        PushID(first_link + (int)l);
                        const ImGuiID id = window->GetID((int)r);
                        PopID();
                        if (!ItemAdd(bb, id))
                            continue;
                        bool h = false, held = false;
                        if (ButtonBehavior(bb, id, &h, &held))
                            clicked = true;
                        hovered = hovered || h;
                    }
                    if (hovered)
                    {
                        const ImU32 colour = GetColorU32(linkColourOf(config));
                        // Hovering any one word underlines all of them, also across a line break,
                        // so the link reads as one.
                        for (const ImRect &bb : link_rects[l])
                            window->DrawList->AddLine(ImVec2(bb.Min.x, bb.Max.y - 1), ImVec2(bb.Max.x, bb.Max.y - 1), colour);
                        SetMouseCursor(ImGuiMouseCursor_Hand);
                        // The data points into the strings of this link, so a callback must copy
                        // whatever it wants to keep.
                        MarkdownLinkCallbackData data = linkData(in.links[l]);
                        if (config.tooltipCallback)
                            config.tooltipCallback({data, config.linkIcon ? config.linkIcon : ""});
                        else
                            SetTooltip("%s", in.links[l].url.c_str());
                    }
                    if (clicked && config.linkCallback)
                        config.linkCallback(linkData(in.links[l]));
                }

                // Painting did not move ImGui's cursor, so the whole block is claimed here by one
                // item of its size. With a font size of 16, two lines of text leave the pen 16
                // below the start and the open line adds 16, giving a height of 32. After a
                // closing image the pen is already below it and nothing is added.
                SetCursorScreenPos(start);
                Dummy(ImVec2(std::max(1.0f, width_used - start.x), std::max(1.0f, pen.y + (line_open ? line_height : 0.0f) - start.y)));
            }

        private:
            const MarkdownConfig &config;
            int &link_counter;
            // Left and right limits of the text in screen coordinates, like pen.
            float left = 0, right = 0;
            ImVec2 pen;
            // Height of the line being filled: the font size, or more while an image occupies it.
            float line_height = 0;
            float width_used = 0;
            // Starts true, so a block with no visible content still takes up one line.
            bool line_open = true; // the current line holds (or may hold) text
            std::vector<std::vector<ImRect>> link_rects;

            MarkdownLinkCallbackData linkData(const LinkTarget &t) const
            {
                MarkdownLinkCallbackData d;
                d.text = t.text.c_str();
                d.textLength = (int)t.text.size();
                d.link = t.url.c_str();
                d.linkLength = (int)t.url.size();
                d.userData = config.userData;
                d.isImage = t.image;
                return d;
            }

            void newLine()
            {
                pen.x = left;
                pen.y += line_height;
                line_height = GetFontSize();
            }

            void drawText(ImGuiWindow *window, const Piece &p)
            {
                // Fetched for each piece rather than once per block, since a format callback may
                // have pushed another font.
                ImFont *font = GetFont();
                const float size = GetFontSize();
                const ImU32 colour = GetColorU32(ImGuiCol_Text);
                const char *s = p.text.c_str();
                const char *end = s + p.text.size();
                // Each pass takes either a run of blanks or a word: "ab  cd" is handled as "ab",
                // then two spaces, then "cd". Lines can thus break only between tokens.
                while (s < end)
                {
                    const char *token_end = s;
                    const bool spaces = isSpace(*s);
                    while (token_end < end && isSpace(*token_end) == spaces)
                        token_end++;
                    const float w = font->CalcTextSizeA(size, FLT_MAX, 0.0f, s, token_end).x;
                    if (spaces)
                    {
                        // Blanks at the start of a line are dropped. Elsewhere they only move the
                        // pen, even past the right edge; the next word then wraps.
                        if (pen.x > left)
                            pen.x += w;
                        s = token_end;
                        continue;
                    }
                    // With right at 100 and the pen at 80, a word 30 wide would end at 110 and
                    // moves down. A word wider than the whole line stays when it is already at the
                    // left edge, since another line would not help.
                    if (pen.x + w > right && pen.x > left)
                        newLine();
                    line_open = true;
                    const ImVec2 min = pen, max(pen.x + w, pen.y + size);
                    // Added before the glyphs so that it lies beneath them.
                    if (p.code)
                        window->DrawList->AddRectFilled(ImVec2(min.x - 2, min.y), ImVec2(max.x + 2, max.y), GetColorU32(ImGuiCol_FrameBg), 2.0f);
                    // Remembered after the background is added, so the slant below touches only
                    // this word's glyphs, including the second copy that bold adds.
                    const int first_vertex = window->DrawList->VtxBuffer.Size;
                    window->DrawList->AddText(font, size, pen, colour, s, token_end);
                    // Bold is the same word drawn again one pixel to the right; the pen advances
                    // by that extra pixel too.
                    if (p.bold)
                        window->DrawList->AddText(font, size, ImVec2(pen.x + 1, pen.y), colour, s, token_end);
                    if (p.italic)
                    {
                        // Slanted by shearing the glyphs just drawn about the middle of the line, so
                        // the word keeps its place between its neighbours.
                        const float middle = pen.y + size * 0.5f;
                        // At a size of 20, a vertex at the top is 10 above the middle and moves 2
                        // pixels right, while one at the bottom moves 2 pixels left.
                        for (int v = first_vertex; v < window->DrawList->VtxBuffer.Size; v++)
                            window->DrawList->VtxBuffer[v].pos.x += (middle - window->DrawList->VtxBuffer[v].pos.y) * 0.2f;
                    }
                    // Recorded per word, because a link that wraps does not form a single
                    // rectangle.
                    if (p.link >= 0)
                        link_rects[p.link].push_back(ImRect(min, max));
                    pen.x += w + (p.bold ? 1 : 0);
                    width_used = std::max(width_used, pen.x);
                    s = token_end;
                }
            }

            void drawImage(const LinkTarget &t, int id_number)
            {
                // Without a callback, or when it returns no valid image, nothing is drawn and the
                // pen stays where it is.
                if (!config.imageCallback)
                    return;
                MarkdownImageData image = config.imageCallback(linkData(t));
                if (!image.isValid)
                    return;
                // An image begins at the left edge, so a line that already has content is ended
                // first.
                if (pen.x > left)
                    newLine();
                ImGuiWindow *window = GetCurrentWindow();
                const ImRect bb(pen, ImVec2(pen.x + image.size.x, pen.y + image.size.y));
                window->DrawList->AddImage(image.user_texture_id, bb.Min, bb.Max, image.uv0, image.uv1, GetColorU32(image.tint_col));
                if (image.border_col.w > 0)
                    window->DrawList->AddRect(bb.Min, bb.Max, GetColorU32(image.border_col));
                if (image.useLinkCallback && config.linkCallback)
                {
                    const ImGuiID id = window->GetID(id_number);
                    bool hovered = false, held = false;
                    if (ItemAdd(bb, id) && ButtonBehavior(bb, id, &hovered, &held))
                        config.linkCallback(linkData(t));
                }
                width_used = std::max(width_used, bb.Max.x);
                // Raised before newLine, which moves the pen by this height and then resets it.
                // With a font size of 16, an image 100 high moves the pen down by 100, one 10 high
                // by 16.
                line_height = std::max(line_height, image.size.y);
                newLine();
                line_open = false; // what follows starts right below the image
            }
        };

        struct Line
        {
            std::string text;
            int indent = 0; // leading spaces, a tab counting 4
        };

        // Relies on length, not on a terminating zero. Carriage returns before a line feed are
        // dropped, and a final line feed adds no empty line: "a\r\n\tb\n" gives "a" with indent 0
        // and "b" with indent 4.
        std::vector<Line> splitLines(const char *md, size_t length)
        {
            std::vector<Line> lines;
            size_t i = 0;
            while (i < length)
            {
                size_t end = i;
                while (end < length && md[end] != '\n')
                    end++;
                std::string text(md + i, end - i);
                if (!text.empty() && text.back() == '\r')
                    text.pop_back();
                Line l;
                size_t k = 0;
                while (k < text.size() && isSpace(text[k]))
                    l.indent += text[k++] == '\t' ? 4 : 1;
                // A line of nothing but blanks ends up empty and so counts as a blank line.
                l.text = text.substr(k);
                lines.push_back(l);
                i = end + 1;
            }
            return lines;
        }

        // Three or more of one mark with blanks allowed between them: "- - -" is a rule, while
        // "--" is too short and "**-" mixes marks.
        bool isRule(const std::string &t)
        {
            int count = 0;
            char mark = 0;
            for (char c : t)
            {
                if (isSpace(c))
                    continue;
                if (c != '-' && c != '*' && c != '_')
                    return false;
                if (mark && c != mark)
                    return false;
                mark = c;
                count++;
            }
            return count >= 3;
        }

        // Gives 1 to 6, or 0 for no heading. "## a" is level 2; "#a" and seven hashes are not
        // headings, but a lone "#" is.
        int headingLevel(const std::string &t)
        {
            size_t n = 0;
            while (n < t.size() && t[n] == '#')
                n++;
            if (n == 0 || n > 6 || (n < t.size() && !isSpace(t[n])))
                return 0;
            return (int)n;
        }

        // "* ", "- ", "+ " or "12. ": the marker's length, 0 when the line is no list item.
        size_t listMarker(const std::string &t, bool &ordered)
        {
            ordered = false;
            if (t.size() >= 2 && (t[0] == '*' || t[0] == '-' || t[0] == '+') && isSpace(t[1]))
                return 2;
            // For "12. x" d stops at 2, the dot and the blank follow, and the result is 4, the
            // offset of the item's text.
            size_t d = 0;
            while (d < t.size() && std::isdigit((unsigned char)t[d]))
                d++;
            if (d > 0 && d + 1 < t.size() && t[d] == '.' && isSpace(t[d + 1]))
            {
                ordered = true;
                return d + 2;
            }
            return 0;
        }
    } // namespace

    // Called once before and once after each element. Both calls must see the same configuration,
    // since the second one decides by it whether there is a font to pop. Emphasis needs nothing
    // here because Layout draws it.
    void defaultMarkdownFormatCallback(const MarkdownFormatInfo &info, bool start)
    {
        switch (info.type)
        {
        case MarkdownFormatType::HEADING:
        {
            // Level 1 uses entry 0; the clamp keeps a level outside the range within the array.
            const MarkdownHeadingFormat &fmt = info.config->headingFormats[std::clamp(info.level, 1, MarkdownConfig::NUMHEADINGS) - 1];
            if (start)
            {
                if (fmt.font)
                    PushFont(fmt.font);
            }
            else
            {
                if (fmt.font)
                    PopFont();
                if (fmt.separator)
                    Separator();
            }
            break;
        }
        case MarkdownFormatType::LINK:
            // Layout reads the text colour only after this call, so the push recolours the link's
            // words.
            if (start)
                PushStyleColor(ImGuiCol_Text, linkColourOf(*info.config));
            else
                PopStyleColor();
            break;
        default:
            break;
        }
    }

    void Markdown(const char *markdown, size_t markdownLength, const MarkdownConfig &config)
    {
        // Returns before PushID, so the id stack stays balanced.
        if (markdown == nullptr || GetCurrentWindow()->SkipItems)
            return;
        const std::vector<Line> lines = splitLines(markdown, markdownLength);
        // Declared outside the loop because it must run on through the whole text; restarting it
        // for each block would give links in different blocks the same ids.
        int link_counter = 0;
        PushID("markdown");
        const float indent_step = GetStyle().IndentSpacing;

        for (size_t i = 0; i < lines.size();)
        {
            const Line &line = lines[i];
            // Blank lines only end a block; they add no space of their own.
            if (line.text.empty())
            {
                i++;
                continue;
            }

            // A code block, drawn as written.
            if (line.text.rfind("```", 0) == 0)
            {
                std::vector<std::string> code;
                size_t j = i + 1;
                // Indentation is kept relative to the opening fence: with the fence at 2, a line
                // at 6 gets four spaces and one at 0 gets none. Without a closing fence the block
                // runs to the end of the text.
                for (; j < lines.size() && lines[j].text.rfind("```", 0) != 0; j++)
                    code.push_back(std::string((size_t)std::max(0, lines[j].indent - line.indent), ' ') + lines[j].text);
                i = j + 1;
                ImGuiWindow *window = GetCurrentWindow();
                const ImVec2 start = GetCursorScreenPos();
                const float pad = GetStyle().FramePadding.x;
                // Three lines at a font size of 16 with a padding of 4 give 3 * 16 + 2 * 4 = 56.
                const float height = GetFontSize() * (float)code.size() + 2 * pad;
                const float width = std::max(1.0f, GetContentRegionAvail().x);
                window->DrawList->AddRectFilled(start, ImVec2(start.x + width, start.y + height), GetColorU32(ImGuiCol_FrameBg), 3.0f);
                // Code lines are not wrapped, so whatever is too long gets cut at the box's edge.
                window->DrawList->PushClipRect(start, ImVec2(start.x + width, start.y + height), true);
                for (size_t k = 0; k < code.size(); k++)
                    window->DrawList->AddText(ImVec2(start.x + pad, start.y + pad + GetFontSize() * (float)k), GetColorU32(ImGuiCol_Text), code[k].c_str());
                window->DrawList->PopClipRect();
                Dummy(ImVec2(width, height));
                continue;
            }

            // Must come before the list test, which would take "- - -" for an item.
            if (isRule(line.text))
            {
                Separator();
                i++;
                continue;
            }

            // New for each block, so link indices start again at 0 while link_counter carries on.
            Inline in;
            InlineParser parser(in);
            Layout layout(config, link_counter);

            if (int level = headingLevel(line.text))
            {
                std::string text = line.text.substr((size_t)level);
                while (!text.empty() && isSpace(text.front()))
                    text.erase(text.begin());
                // Removes a closing run of hashes as well: "## Title ##" is drawn as "Title".
                while (!text.empty() && (text.back() == '#' || isSpace(text.back())))
                    text.pop_back();
                parser.parse(text, -1);
                MarkdownFormatInfo info;
                info.type = MarkdownFormatType::HEADING;
                info.level = std::min(level, MarkdownConfig::NUMHEADINGS);
                info.config = &config;
                // Surrounds the whole layout, so that a heading font pushed here is used both to
                // measure and to draw the words.
                if (config.formatCallback)
                    config.formatCallback(info, true);
                layout.draw(in, 0);
                if (config.formatCallback)
                    config.formatCallback(info, false);
                i++;
                continue;
            }

            bool ordered = false;
            const size_t marker = listMarker(line.text, ordered);
            if (marker > 0)
            {
                // The item and the indented lines that continue it.
                std::string text = line.text.substr(marker);
                size_t j = i + 1;
                bool dummy;
                // A continuation must be indented deeper than the item's own line. A blank line or
                // another marker ends the item, so nested items become items of their own.
                for (; j < lines.size() && !lines[j].text.empty() && lines[j].indent > line.indent && listMarker(lines[j].text, dummy) == 0; j++)
                    text += " " + lines[j].text;
                i = j;
                // Two leading spaces make one level; a tab counts as 4 and so makes two.
                const int depth = line.indent / 2;
                MarkdownFormatInfo info;
                info.type = MarkdownFormatType::UNORDERED_LIST;
                info.level = depth;
                info.config = &config;
                if (config.formatCallback)
                    config.formatCallback(info, true);
                // The marker is painted without moving the cursor, so the item's text starts at
                // the same height, one indent step further right.
                const ImVec2 start = GetCursorScreenPos();
                const float x = start.x + indent_step * (float)depth;
                const float size = GetFontSize();
                ImDrawList *draw = GetWindowDrawList();
                if (ordered)
                {
                    // Leaves out the blank after the dot: in "12. x" the marker is 4 long and
                    // "12." is drawn.
                    const std::string number = line.text.substr(0, marker - 1);
                    draw->AddText(ImVec2(x, start.y), GetColorU32(ImGuiCol_Text), number.c_str());
                }
                else
                    draw->AddCircleFilled(ImVec2(x + size * 0.5f, start.y + size * 0.5f), size * 0.18f, GetColorU32(ImGuiCol_Text));
                parser.parse(text, -1);
                layout.draw(in, indent_step * (float)(depth + 1));
                if (config.formatCallback)
                    config.formatCallback(info, false);
                continue;
            }

            // A paragraph: lines up to a blank one or another kind of block.
            std::string text = line.text;
            // The first line has already failed every other block test and is taken
            // unconditionally, so the outer loop always advances.
            size_t j = i + 1;
            for (; j < lines.size(); j++)
            {
                const std::string &t = lines[j].text;
                bool dummy;
                // These tests mirror the block kinds handled above; a new kind needs adding here
                // too, or a paragraph directly before it would swallow it.
                if (t.empty() || headingLevel(t) || isRule(t) || t.rfind("```", 0) == 0 || listMarker(t, dummy))
                    break;
                text += " " + t;
            }
            i = j;
            parser.parse(text, -1);
            layout.draw(in, 0);
            Spacing();
        }
        // Every branch of the loop ends in continue or falls through, never in return, so this
        // always matches the PushID above.
        PopID();
    }
} // namespace ImGui
