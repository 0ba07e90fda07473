#pragma once

namespace corvane
{
    // The translation of a user-facing text in the message domain "tessary" (the text
    // itself when there is none).
    const char *tr(const char *msgid);
} // namespace corvane
