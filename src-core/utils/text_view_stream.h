#pragma once

#include <istream>
#include <streambuf>
#include <string_view>

namespace corvane
{
    namespace detail
    {
        struct TextViewBuffer : std::streambuf
        {
            explicit TextViewBuffer(std::string_view text)
            {
                char *begin = const_cast<char *>(text.data()); // only ever read
                setg(begin, begin, begin + text.size());
            }
        };

        struct HoldsTextViewBuffer
        {
            explicit HoldsTextViewBuffer(std::string_view text) : buffer(text) {}
            TextViewBuffer buffer;
        };
    } // namespace detail

    // Text read where it lies, as an input stream: for a reader of streams handed a whole
    // download, which an std::istringstream would copy first. The text must outlive it.
    class TextViewStream : private detail::HoldsTextViewBuffer, public std::istream
    {
    public:
        explicit TextViewStream(std::string_view text) : detail::HoldsTextViewBuffer(text), std::istream(&buffer) {}
    };
} // namespace corvane
