/*
 * Turns a SaveJournal into bytes and back. The bytes are a flat run of NUL-ended fields: a header,
 * then records that each open with a word for their kind, followed by a fixed number of fields for
 * that kind. parse first splits the whole buffer into fields, then walks them record by record,
 * storing a record only once its names and numbers have passed. Both directions share the kind
 * words and the field order, so a change on one side needs the same change on the other.
 */
#include "utils/save_journal.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace corvane
{
    namespace
    {
        // Fields end in a NUL byte, which no file name holds, as a line end may.
        const char HEADER[] = "tessary save journal 1";
        const char SET_ASIDE[] = "set aside", WRITTEN[] = "written", TO_COME[] = "to come";

        void field(std::string &out, const std::string &text)
        {
            out += text;
            out += '\0';
        }

        bool plainName(const std::string &name)
        {
            // Only a name that stays within the folder passes, so no slash, "." or "..". NAME_MAX
            // counts bytes, not characters.
            return !name.empty() && name.size() <= NAME_MAX && name != "." && name != ".." && name.find('/') == std::string::npos;
        }

        bool number(const std::string &text, unsigned long long &value)
        {
            // strtoull alone would take leading blanks, a sign or trailing letters. The largest
            // 64-bit value, 18446744073709551615, has 20 digits.
            if (text.empty() || text.size() > 20 || text.find_first_not_of("0123456789") != std::string::npos)
                return false;
            // strtoull leaves errno alone on success, so an older error must be cleared first;
            // 99999999999999999999 passes the length check but overflows and is refused.
            errno = 0;
            value = std::strtoull(text.c_str(), nullptr, 10);
            return errno == 0;
        }
    } // namespace

    std::string SaveJournal::encodeWritten(const Written &file)
    {
        std::string out;
        field(out, WRITTEN);
        field(out, file.partial);
        field(out, std::to_string((unsigned long long)file.device));
        field(out, std::to_string((unsigned long long)file.inode));
        return out;
    }

    std::string SaveJournal::encode() const
    {
        std::string out;
        field(out, HEADER);
        for (const SetAside &file : set_aside)
        {
            field(out, SET_ASIDE);
            field(out, file.name);
            field(out, file.aside);
            field(out, std::to_string((unsigned long long)file.device));
            field(out, std::to_string((unsigned long long)file.inode));
        }
        for (const Written &file : written)
            out += encodeWritten(file);
        for (const std::string &name : to_come)
        {
            field(out, TO_COME);
            field(out, name);
        }
        return out;
    }

    bool SaveJournal::parse(const char *bytes, size_t size, SaveJournal &journal, std::string &why_not)
    {
        // After a false return this may still hold the records read before the bad one.
        journal = {};
        if (size > MOST_BYTES)
        {
            why_not = "it holds more than " + std::to_string(MOST_BYTES) + " bytes";
            return false;
        }
        // Without a closing NUL, strlen below would run past the buffer. A size above zero also
        // means that fields[0] exists.
        if (size == 0 || bytes[size - 1] != '\0')
        {
            why_not = "it is cut short";
            return false;
        }
        std::vector<std::string> fields;
        for (size_t at = 0; at < size;)
        {
            const size_t length = std::strlen(bytes + at);
            fields.emplace_back(bytes + at, length);
            at += length + 1;
        }
        if (fields[0] != HEADER)
        {
            why_not = "it is no save's journal";
            return false;
        }
        for (size_t at = 1; at < fields.size();)
        {
            const std::string &kind = fields[at];
            const size_t count = kind == SET_ASIDE ? 4 : kind == WRITTEN ? 3 : kind == TO_COME ? 1 : 0;
            if (count == 0)
            {
                why_not = "it holds a record of no known kind";
                return false;
            }
            // at + count is the index of the record's last field. A header, "written", a name and
            // one number make 4 fields, and 1 + 3 is not below 4, so the inode is absent.
            if (at + count >= fields.size())
            {
                why_not = "its last record is cut short";
                return false;
            }
            const std::string *f = &fields[at + 1];
            unsigned long long device = 0, inode = 0;
            const bool names_ok = plainName(f[0]) && (kind != SET_ASIDE || plainName(f[1]));
            const bool numbers_ok = kind == TO_COME || (kind == SET_ASIDE ? number(f[2], device) && number(f[3], inode) : number(f[1], device) && number(f[2], inode));
            if (!names_ok || !numbers_ok)
            {
                why_not = "a record holds a name that is no plain file name, or a number that is none";
                return false;
            }
            if (kind == SET_ASIDE)
                journal.set_aside.push_back({f[0], f[1], (dev_t)device, (ino_t)inode});
            else if (kind == WRITTEN)
                journal.written.push_back({f[0], (dev_t)device, (ino_t)inode});
            else
                journal.to_come.push_back(f[0]);
            at += count + 1;
        }
        return true;
    }
} // namespace corvane
