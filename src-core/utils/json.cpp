#include "utils/json.h"
#include "core/exception.h"
#include "utils/named_pipe.h"
#include "utils/result_file.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace
{
    using ordered_json = nlohmann::ordered_json;
    using ObjectMembers = ordered_json::object_t::Container;

    // Ordered JSON objects find a key by walking their members. Over whole documents that
    // is quadratic (100,000 keys in one section took 15 s), so diff, merge and the file
    // reader look keys up in an index of their own and append members directly.
    using KeyIndex = std::unordered_map<std::string_view, const ordered_json *>;

    KeyIndex indexOf(const ordered_json &object)
    {
        KeyIndex index;
        index.reserve(object.size());
        for (auto &member : object.get_ref<const ordered_json::object_t &>())
            index.emplace(member.first, &member.second);
        return index;
    }

    // Appends a member whose key the object does not hold yet.
    void appendMember(ordered_json &object, const std::string &key, ordered_json value)
    {
        if (!object.is_object())
            object = ordered_json::object();
        static_cast<ObjectMembers &>(object.get_ref<ordered_json::object_t &>()).emplace_back(key, std::move(value));
    }

    ordered_json diffOf(const ordered_json &defaults, const ordered_json &current);

    // The general form, for documents that are not both objects (or null defaults).
    ordered_json diffOfAnyKind(ordered_json defaults, const ordered_json &current)
    {
        ordered_json result;
        for (auto &item : current.items())
        {
            // Looked up on our own copy: a key the defaults lack is compared against null.
            ordered_json &def = defaults[item.key()];
            const ordered_json &cur = item.value();
            if (def == cur)
                continue;
            if (cur.is_object())
            {
                ordered_json nested = diffOf(def, cur);
                if (!nested.is_null())
                    result[item.key()] = std::move(nested);
                else if (def.is_null())
                    result[item.key()] = ordered_json::object(); // a new empty object is a difference too
            }
            else
                result[item.key()] = cur;
        }
        if (defaults.is_object())
            for (auto &item : defaults.items())
                if (!(current.is_object() && current.contains(item.key())))
                    result[item.key()] = nullptr;
        return result;
    }

    ordered_json diffOf(const ordered_json &defaults, const ordered_json &current)
    {
        if (!current.is_object() || !(defaults.is_object() || defaults.is_null()))
            return diffOfAnyKind(defaults, current);

        static const ordered_json absent;
        KeyIndex in_defaults = defaults.is_object() ? indexOf(defaults) : KeyIndex();
        KeyIndex in_current = indexOf(current);
        ordered_json result;
        for (auto &[key, cur] : current.get_ref<const ordered_json::object_t &>())
        {
            auto found = in_defaults.find(key);
            const ordered_json &def = found == in_defaults.end() ? absent : *found->second;
            if (def == cur)
                continue;
            if (cur.is_object())
            {
                ordered_json nested = diffOf(def, cur);
                if (!nested.is_null())
                    appendMember(result, key, std::move(nested));
                else if (def.is_null())
                    appendMember(result, key, ordered_json::object()); // a new empty object is a difference too
            }
            else
                appendMember(result, key, cur);
        }
        if (defaults.is_object())
            for (auto &[key, def] : defaults.get_ref<const ordered_json::object_t &>())
                if (in_current.find(key) == in_current.end())
                    appendMember(result, key, nullptr);
        return result;
    }

    ordered_json mergeOf(const ordered_json &defaults, const ordered_json &diff);

    ordered_json mergeOfAnyKind(const ordered_json &defaults, const ordered_json &diff)
    {
        ordered_json result = defaults;
        for (auto &item : diff.items())
        {
            const std::string &key = item.key();
            const ordered_json &value = item.value();
            bool has = defaults.is_object() && defaults.contains(key);
            if (has && value.is_null())
                result.erase(key);
            else if (has && value.is_object())
                result[key] = mergeOf(defaults[key], value);
            else
                result[key] = value;
        }
        return result;
    }

    ordered_json mergeOf(const ordered_json &defaults, const ordered_json &diff)
    {
        if (!defaults.is_object() || !diff.is_object())
            return mergeOfAnyKind(defaults, diff);

        KeyIndex in_defaults = indexOf(defaults);
        KeyIndex in_diff = indexOf(diff);
        ordered_json result = ordered_json::object();
        // The defaults' members in their order, changed or removed as the difference says ...
        for (auto &[key, def] : defaults.get_ref<const ordered_json::object_t &>())
        {
            auto change = in_diff.find(key);
            if (change == in_diff.end())
                appendMember(result, key, def);
            else if (change->second->is_null())
                continue;
            else if (change->second->is_object())
                appendMember(result, key, mergeOf(def, *change->second));
            else
                appendMember(result, key, *change->second);
        }
        // ... then the members only the difference holds, in its order.
        for (auto &[key, value] : diff.get_ref<const ordered_json::object_t &>())
            if (in_defaults.find(key) == in_defaults.end())
                appendMember(result, key, value);
        return result;
    }
} // namespace

nlohmann::ordered_json perform_json_diff(nlohmann::ordered_json defaults, nlohmann::ordered_json current)
{
    return diffOf(defaults, current);
}

nlohmann::ordered_json merge_json_diffs(nlohmann::ordered_json defaults, nlohmann::ordered_json diff)
{
    return mergeOf(defaults, diff);
}

namespace
{
    // Far beyond any configuration or pipeline file, far below what a recursive copy of the
    // document can take on a thread's stack.
    constexpr size_t MAX_JSON_FILE_DEPTH = 512;

    // Builds the document of a file, or of any text from outside. A document is refused as
    // soon as it opens one level too many, so that one of millions of brackets costs no more
    // than its first levels. Members of an ordered object are appended through a key index
    // per open object (a repeated key replaces the value in place, the last one winning, as
    // the library's own builder does); a plain object is a map, which finds its keys itself.
    template <typename Json>
    class DocumentBuilder
    {
        static constexpr bool ORDERED = std::is_same_v<Json, ordered_json>;

        struct Open
        {
            Json *value;
            std::unordered_map<std::string, size_t> keys; // members of ordered objects only
        };

        Json &root;
        const std::string &path;
        const size_t max_depth;
        // What the document may cost in memory, and what it costs so far, as the allocator
        // gives it: a value's own bytes, and what each text, list or object holds on the heap.
        const size_t max_memory;
        size_t memory = 0;
        std::vector<Open> open;
        Json *member = nullptr; // where the value after a key goes

        static constexpr size_t HEAP_SHARE = 16; // the allocator's own bytes beside each block
        static constexpr size_t TEXT = sizeof(typename Json::string_t) + HEAP_SHARE;
        // An entry of an ordered object's key index: its node (link, key, place, hash) and
        // its bucket.
        static constexpr size_t INDEX_ENTRY = 2 * sizeof(void *) + sizeof(typename Json::string_t) + sizeof(size_t) + HEAP_SHARE + sizeof(void *);
        // A member of an object beside the value itself: a plain object's node (links, key),
        // an ordered object's key and its entry in the key index (held while the object is
        // built, and counted as if for good).
        static constexpr size_t MEMBER = ORDERED ? sizeof(typename Json::string_t) + INDEX_ENTRY
                                                 : 4 * sizeof(void *) + sizeof(typename Json::string_t) + HEAP_SHARE;

        // Longer texts than a string holds in itself take a block of their own.
        static size_t textBytes(size_t length) { return length < sizeof(typename Json::string_t) / 2 ? 0 : length + 1 + HEAP_SHARE; }

        [[noreturn]] void refuseForMemory() const
        {
            throw TESSARY_ERROR(path + " needs more than " + std::to_string(max_memory) + " bytes of memory");
        }

        void charge(size_t bytes)
        {
            if (bytes > max_memory - memory)
                refuseForMemory();
            memory += bytes;
        }

        Json *place(Json value, size_t heap_bytes = 0)
        {
            charge(sizeof(Json) + heap_bytes);
            if (open.empty())
            {
                root = std::move(value);
                return &root;
            }
            Json &parent = *open.back().value;
            if (parent.is_array())
            {
                parent.template get_ref<typename Json::array_t &>().push_back(std::move(value));
                return &parent.template get_ref<typename Json::array_t &>().back();
            }
            *member = std::move(value);
            return member;
        }

        // A CBOR container says how many values it holds before they come: one whose values
        // alone would cost more than the document may is refused before any of them is built.
        void announced(std::size_t count, size_t each)
        {
            if (count != std::size_t(-1) && count > (max_memory - memory) / each)
                refuseForMemory();
        }

        bool enter(Json value, size_t heap_bytes)
        {
            if (open.size() >= max_depth)
                throw TESSARY_ERROR(path + " is nested deeper than " + std::to_string(max_depth) + " levels");
            // The parent never grows while a child is open, so the pointer stays valid.
            open.push_back(Open{place(std::move(value), heap_bytes), {}});
            return true;
        }

    public:
        DocumentBuilder(Json &result, const std::string &path, size_t max_depth = MAX_JSON_FILE_DEPTH, size_t max_memory = SIZE_MAX)
            : root(result), path(path), max_depth(max_depth), max_memory(max_memory)
        {
        }

        // What the document built so far takes, as charged.
        size_t charged() const { return memory; }

        bool null() { return place(nullptr), true; }
        bool boolean(bool v) { return place(v), true; }
        bool number_integer(typename Json::number_integer_t v) { return place(v), true; }
        bool number_unsigned(typename Json::number_unsigned_t v) { return place(v), true; }
        bool number_float(typename Json::number_float_t v, const std::string &) { return place(v), true; }
        bool string(typename Json::string_t &v)
        {
            const size_t heap_bytes = TEXT + textBytes(v.size());
            return place(std::move(v), heap_bytes), true;
        }
        bool binary(typename Json::binary_t &v)
        {
            const size_t heap_bytes = sizeof(typename Json::binary_t) + HEAP_SHARE + v.size() + HEAP_SHARE;
            return place(Json::binary(std::move(v)), heap_bytes), true;
        }
        bool start_object(std::size_t members)
        {
            announced(members, sizeof(Json) + MEMBER);
            return enter(Json::object(), sizeof(typename Json::object_t) + HEAP_SHARE);
        }
        bool start_array(std::size_t elements)
        {
            announced(elements, sizeof(Json));
            return enter(Json::array(), sizeof(typename Json::array_t) + HEAP_SHARE);
        }
        bool end_object() { return open.pop_back(), true; }
        bool end_array() { return open.pop_back(), true; }

        bool key(typename Json::string_t &k)
        {
            // An ordered object's index holds a copy of the key.
            charge(MEMBER + (ORDERED ? 2 : 1) * textBytes(k.size()));
            Open &object = open.back();
            if constexpr (ORDERED)
            {
                auto &members = static_cast<ObjectMembers &>(object.value->template get_ref<ordered_json::object_t &>());
                auto [it, added] = object.keys.emplace(k, members.size());
                if (added)
                    members.emplace_back(std::move(k), nullptr);
                member = &members[it->second].second;
            }
            else
                member = &object.value->template get_ref<typename Json::object_t &>()[std::move(k)];
            return true;
        }

        template <class Exception>
        bool parse_error(std::size_t, const std::string &, const Exception &ex)
        {
            throw ex;
        }
    };
} // namespace

namespace
{
    enum class FileKinds
    {
        ANY_READABLE,    // a named pipe or /dev/fd/N too, read once its writer comes: `<(command)`
        PLAIN_FILE_ONLY, // start-up must never wait on a pipe nobody writes to
    };

    // What a path holds, in words, for a file that is not a plain one.
    std::string kindOf(mode_t mode)
    {
        if (S_ISDIR(mode))
            return "a folder";
        if (S_ISFIFO(mode))
            return "a named pipe";
        if (S_ISSOCK(mode))
            return "a socket";
        if (S_ISCHR(mode) || S_ISBLK(mode))
            return "a device";
        return "not a plain file";
    }

    // A pipe or a device ends when its writer says so, or never (/dev/zero): what may come
    // through one is bounded, far beyond any document we read.
    constexpr size_t MAX_STREAMED_DOCUMENT = (size_t)64 << 20;

    // The whole content of `path` into `content`. False when nothing is there (the path or
    // a folder on its way does not exist, or a link leads nowhere); any other failure throws,
    // naming the file and the system's reason. A file longer than `max_bytes` is refused
    // unread, naming it, its length and the bound (one that grows meanwhile, or a stream, once
    // that much came through it). A named pipe's writer is waited for as waitForWriter() waits,
    // saying what comes through it as `what`; with `give_up`, that wait and each wait of a
    // stream for its next bytes end once it holds, throwing.
    bool readDocumentFile(const std::string &path, FileKinds kinds, std::string &content, uint64_t max_bytes = UINT64_MAX,
                          const std::function<bool()> &give_up = nullptr, const std::string &what = "")
    {
        // Not blocking on the open: a named pipe without a writer would hold the open forever
        // before we could look at what the path is.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
        {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR)
                return false;
            // A socket cannot be opened at all: the system's "No such device or address"
            // would hide what is there.
            struct stat st;
            const std::string reason = error == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)
                                           ? "it is " + kindOf(st.st_mode) + ", not a file"
                                           : std::string(std::strerror(error));
            throw TESSARY_ERROR("Could not open " + path + ": " + reason);
        }
        struct stat st;
        if (::fstat(fd, &st) != 0)
        {
            int error = errno;
            ::close(fd);
            throw TESSARY_ERROR("Could not read " + path + ": " + std::strerror(error));
        }
        if (S_ISDIR(st.st_mode) || (kinds == FileKinds::PLAIN_FILE_ONLY && !S_ISREG(st.st_mode)))
        {
            ::close(fd);
            throw TESSARY_ERROR("Could not read " + path + ": it is " + kindOf(st.st_mode) + ", not a file");
        }
        auto givenUp = [&] {
            ::close(fd);
            return TESSARY_ERROR("Stopped reading " + path + " before it came to its end");
        };
        // As any reader of a named pipe: waiting for its writer, who may come, write and
        // leave before we read (`<(command)` has one already).
        if (S_ISFIFO(st.st_mode) && !corvane::waitForWriter(fd, path, give_up, what) && errno == ECANCELED)
            throw givenUp();
        int flags = ::fcntl(fd, F_GETFL);
        if (flags >= 0)
            ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

        auto tooLong = [&](const std::string &length) {
            ::close(fd);
            return TESSARY_ERROR("Could not read " + path + ": it holds " + length + " bytes, more than the " + std::to_string(max_bytes) +
                                 " bytes a document of its kind may hold");
        };
        if (S_ISREG(st.st_mode) && (uint64_t)st.st_size > max_bytes)
            throw tooLong(std::to_string(st.st_size));
        content.clear();
        if (S_ISREG(st.st_mode) && st.st_size > 0)
            content.reserve((size_t)st.st_size);
        char buffer[65536];
        while (true)
        {
            if (give_up && !S_ISREG(st.st_mode) && !corvane::waitForBytes(fd, give_up) && errno == ECANCELED)
                throw givenUp();
            ssize_t got = ::read(fd, buffer, sizeof(buffer));
            if (got > 0 && !S_ISREG(st.st_mode) && content.size() + (size_t)got > MAX_STREAMED_DOCUMENT)
            {
                ::close(fd);
                throw TESSARY_ERROR("Could not read " + path + ": more than " + std::to_string(MAX_STREAMED_DOCUMENT >> 20) +
                                    " MiB came through it, far more than any document");
            }
            if (got > 0 && content.size() + (uint64_t)got > max_bytes)
                throw tooLong("more than " + std::to_string(max_bytes));
            if (got > 0)
                content.append(buffer, (size_t)got);
            else if (got == 0)
                break;
            else if (errno != EINTR)
            {
                int error = errno;
                ::close(fd);
                throw TESSARY_ERROR("Could not read " + path + ": " + std::strerror(error));
            }
        }
        ::close(fd);
        return true;
    }

    // Runs `parse` with a builder of `result`. What was built of a document that fails is
    // released a value at a time before the error goes on (see releaseDocument). Returns what
    // the document takes, as charged.
    template <typename Json, typename Parse>
    size_t buildDocument(Json &result, const std::string &source, size_t max_depth, size_t max_memory, Parse &&parse)
    {
        DocumentBuilder<Json> builder(result, source, max_depth, max_memory);
        try
        {
            parse(builder);
        }
        catch (...)
        {
            releaseDocument(result);
            throw;
        }
        return builder.charged();
    }

    template <typename Input>
    nlohmann::ordered_json parseDocument(Input &&input, const std::string &source, size_t max_memory = SIZE_MAX)
    {
        // Not strict: text after the first complete value is ignored, and comments are skipped.
        nlohmann::ordered_json result;
        buildDocument(result, source, MAX_JSON_FILE_DEPTH, max_memory, [&](auto &builder) {
            nlohmann::ordered_json::sax_parse(std::forward<Input>(input), &builder, nlohmann::ordered_json::input_format_t::json, false, true);
        });
        return result;
    }

    // As strict as the library's own parse: no comments, nothing after the value.
    template <typename Json>
    Json parseReceived(std::string_view text, const std::string &source, size_t max_memory, size_t max_depth)
    {
        Json result;
        buildDocument(result, source, max_depth, max_memory, [&](auto &builder) {
            Json::sax_parse(text.data(), text.data() + text.size(), &builder, Json::input_format_t::json, true, false);
        });
        return result;
    }

    // The parser's error, still the library's parse error, naming the file it is about: the
    // library names only a line and column.
    nlohmann::ordered_json parseNamedDocument(const std::string &text, const std::string &path, size_t max_memory = SIZE_MAX)
    {
        try
        {
            return parseDocument(text, path, max_memory);
        }
        catch (nlohmann::json::parse_error &e)
        {
            std::string reason = e.what();
            const std::string stem = "] parse error";
            size_t after = reason.find(stem);
            if (after != std::string::npos)
                reason = reason.substr(std::min(reason.size(), reason.find_first_not_of(": ", after + stem.size())));
            throw nlohmann::json::parse_error::create(e.id, 0, path + ", " + reason, nullptr);
        }
    }
} // namespace

nlohmann::ordered_json loadJsonFile(std::string path) { return loadJsonFile(std::move(path), UINT64_MAX, SIZE_MAX); }

nlohmann::ordered_json loadJsonFile(std::string path, uint64_t max_bytes, size_t max_memory) { return loadJsonFile(std::move(path), max_bytes, max_memory, "", nullptr); }

nlohmann::ordered_json loadJsonFile(std::string path, uint64_t max_bytes, size_t max_memory, const std::string &what, const std::function<bool()> &give_up)
{
    std::string text;
    if (!readDocumentFile(path, FileKinds::ANY_READABLE, text, max_bytes, give_up, what))
        return nlohmann::ordered_json();
    return parseNamedDocument(text, path, max_memory);
}

nlohmann::ordered_json loadJsonConfigFile(std::string path)
{
    std::string text;
    if (!readDocumentFile(path, FileKinds::PLAIN_FILE_ONLY, text))
        return nlohmann::ordered_json();
    nlohmann::ordered_json document;
    try
    {
        document = parseDocument(text, path);
    }
    catch (nlohmann::json::exception &e)
    {
        throw TESSARY_ERROR(path + ": " + e.what());
    }
    // Settings and pipelines are named members: anything else would be passed over, and the
    // defaults run as if the file were not there.
    if (!document.is_object() && !document.is_null())
        throw TESSARY_ERROR(path + ": it holds " + (document.is_array() ? "a list" : document.is_string() ? "a text" : "a single value") +
                            " where an object of named members ({ ... }) belongs");
    return document;
}

nlohmann::ordered_json parseJsonDocument(const std::string &text, const std::string &source)
{
    return parseDocument(text, source);
}

nlohmann::ordered_json parseJsonDocument(const std::string &text, const std::string &source, size_t max_memory, size_t &memory_taken)
{
    nlohmann::ordered_json result;
    memory_taken = buildDocument(result, source, MAX_JSON_FILE_DEPTH, max_memory, [&](auto &builder) {
        nlohmann::ordered_json::sax_parse(text, &builder, nlohmann::ordered_json::input_format_t::json, true, true);
    });
    return result;
}

size_t receivedJsonMemory(uint64_t download_bound)
{
    const uint64_t memory = 4 * download_bound;
    return memory > SIZE_MAX ? SIZE_MAX : (size_t)memory;
}

nlohmann::json parseReceivedJson(std::string_view text, const std::string &source, size_t max_memory, size_t max_depth)
{
    return parseReceived<nlohmann::json>(text, source, max_memory, max_depth);
}

nlohmann::ordered_json parseReceivedOrderedJson(std::string_view text, const std::string &source, size_t max_memory, size_t max_depth)
{
    return parseReceived<nlohmann::ordered_json>(text, source, max_memory, max_depth);
}

nlohmann::json parseSortedCborDocument(const uint8_t *data, size_t size, const std::string &source, size_t max_memory, size_t *memory_taken)
{
    // Through the depth-limited builder: the library's own CBOR reader recurses once per
    // level, and a file of a few hundred kilobytes of nested arrays overflows the stack.
    // Built sorted from the start: a value costs some sixteen bytes however few it took in
    // the file, so a copy of a product's document can cost gigabytes.
    nlohmann::json result;
    const size_t taken = buildDocument(result, source, MAX_JSON_FILE_DEPTH, max_memory, [&](auto &builder) {
        nlohmann::json::sax_parse(data, data + size, &builder, nlohmann::json::input_format_t::cbor, true);
    });
    if (memory_taken != nullptr)
        *memory_taken = taken;
    return result;
}

namespace
{
    template <typename Json>
    void releaseValues(Json &document)
    {
        // Values are taken out one at a time from the deepest open level; what is set aside is
        // the levels above it, never a list's values.
        std::vector<Json> levels;
        levels.push_back(std::move(document));
        document = nullptr;
        while (!levels.empty())
        {
            Json value;
            Json &level = levels.back();
            if (level.is_array() && !level.empty())
            {
                auto &values = level.template get_ref<typename Json::array_t &>();
                value = std::move(values.back());
                values.pop_back();
            }
            else if (level.is_object() && !level.empty())
            {
                auto &members = level.template get_ref<typename Json::object_t &>();
                const auto last = std::prev(members.end());
                value = std::move(last->second);
                if constexpr (std::is_same_v<Json, ordered_json>)
                    static_cast<ObjectMembers &>(members).pop_back();
                else
                    members.erase(last);
            }
            else
            {
                levels.pop_back();
                continue;
            }
            if ((value.is_array() || value.is_object()) && !value.empty())
                levels.push_back(std::move(value));
        }
    }
} // namespace

void releaseDocument(nlohmann::json &document) { releaseValues(document); }

void releaseDocument(nlohmann::ordered_json &document) { releaseValues(document); }

nlohmann::ordered_json parseCborDocument(const uint8_t *data, size_t size, const std::string &source)
{
    return nlohmann::ordered_json(parseSortedCborDocument(data, size, source));
}

nlohmann::ordered_json loadCborFile(std::string path)
{
    std::string bytes;
    if (!readDocumentFile(path, FileKinds::ANY_READABLE, bytes))
        throw TESSARY_ERROR("Could not open " + path); // nothing there: the reason needs no more words
    return parseCborDocument((const uint8_t *)bytes.data(), bytes.size(), path);
}

nlohmann::json loadSortedCborFile(std::string path, uint64_t max_bytes, size_t max_memory)
{
    std::string bytes;
    if (!readDocumentFile(path, FileKinds::PLAIN_FILE_ONLY, bytes, max_bytes))
        throw TESSARY_ERROR("Could not open " + path); // nothing there: the reason needs no more words
    return parseSortedCborDocument((const uint8_t *)bytes.data(), bytes.size(), path, max_memory);
}

nlohmann::json loadFlowgraphDocument(const std::string &path) { return loadSortedCborFile(path, FLOWGRAPH_FILE_BYTES, FLOWGRAPH_DOCUMENT_MEMORY); }

nlohmann::json parseFlowgraphDocument(const uint8_t *data, size_t size, const std::string &source)
{
    return parseSortedCborDocument(data, size, source, FLOWGRAPH_DOCUMENT_MEMORY);
}

void saveJsonFile(std::string path, nlohmann::ordered_json document, bool private_file)
{
    // Serialised completely before anything touches the file: a document that cannot be
    // written (invalid UTF-8) leaves the previous file as it was.
    std::string text = document.dump(4);
    corvane::writeFileAtomically(path, text, private_file);
}

void saveCborFile(std::string path, nlohmann::ordered_json document)
{
    nlohmann::json plain = document;
    std::vector<uint8_t> bytes = nlohmann::json::to_cbor(plain);
    corvane::writeFileAtomically(path, std::string(bytes.begin(), bytes.end()));
}
