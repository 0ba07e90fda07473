#include "utils/json.h"
#include "core/exception.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

nlohmann::ordered_json perform_json_diff(nlohmann::ordered_json defaults, nlohmann::ordered_json current)
{
    nlohmann::ordered_json result;
    for (auto &item : current.items())
    {
        // Looked up on our own copy: a key the defaults lack is compared against null.
        nlohmann::ordered_json &def = defaults[item.key()];
        const nlohmann::ordered_json &cur = item.value();
        if (def == cur)
            continue;
        if (cur.is_object())
        {
            nlohmann::ordered_json nested = perform_json_diff(def, cur);
            if (!nested.is_null())
                result[item.key()] = nested;
            else if (def.is_null())
                result[item.key()] = nlohmann::ordered_json::object(); // a new empty object is a difference too
        }
        else
        {
            result[item.key()] = cur;
        }
    }

    if (defaults.is_object())
        for (auto &item : defaults.items())
            if (!(current.is_object() && current.contains(item.key())))
                result[item.key()] = nullptr;
    return result;
}

nlohmann::ordered_json merge_json_diffs(nlohmann::ordered_json defaults, nlohmann::ordered_json diff)
{
    nlohmann::ordered_json result = defaults;
    for (auto &item : diff.items())
    {
        const std::string &key = item.key();
        const nlohmann::ordered_json &value = item.value();
        bool has = defaults.is_object() && defaults.contains(key);
        if (has && value.is_null())
            result.erase(key);
        else if (has && value.is_object())
            result[key] = merge_json_diffs(defaults[key], value);
        else
            result[key] = value;
    }
    return result;
}

nlohmann::ordered_json loadJsonFile(std::string path)
{
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return nlohmann::ordered_json();
    std::ifstream file(path);
    if (!file)
        throw corvane::corvane_exception_t("Could not open " + path, __FILE__, __LINE__);
    // Not strict: text after the first complete value is ignored, and comments are skipped.
    nlohmann::ordered_json result;
    nlohmann::detail::json_sax_dom_parser<nlohmann::ordered_json> builder(result, true);
    nlohmann::ordered_json::sax_parse(file, &builder, nlohmann::ordered_json::input_format_t::json, false, true);
    return result;
}

nlohmann::ordered_json loadCborFile(std::string path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw corvane::corvane_exception_t("Could not open " + path, __FILE__, __LINE__);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad())
        throw corvane::corvane_exception_t("Could not read " + path, __FILE__, __LINE__);
    nlohmann::json plain = nlohmann::json::from_cbor(bytes, true, true, nlohmann::json::cbor_tag_handler_t::error);
    return nlohmann::ordered_json(plain);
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

namespace corvane
{
    void writeFileAtomically(const std::string &path, const std::string &bytes, bool private_file)
    {
        std::filesystem::path target(path);
        std::filesystem::path dir = target.parent_path();
        std::string tmpl = (dir.empty() ? std::string(".") : dir.string()) + "/." + target.filename().string() + ".XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');

        int fd = mkstemp(name.data());
        if (fd < 0)
            throw corvane_exception_t("Could not create a temporary file for " + path + ": " + std::strerror(errno), __FILE__, __LINE__);
        std::string tmp_path(name.data());

        auto fail = [&](const std::string &what) {
            int err = errno;
            ::close(fd);
            ::unlink(tmp_path.c_str());
            throw corvane_exception_t("Could not " + what + " " + path + ": " + std::strerror(err), __FILE__, __LINE__);
        };

        // mkstemp creates the file for its owner only; widen it to what a plain create
        // would give unless the content is private.
        if (!private_file)
        {
            mode_t mask = ::umask(0);
            ::umask(mask);
            if (::fchmod(fd, 0666 & ~mask) != 0)
                fail("set the permissions of");
        }

        size_t done = 0;
        while (done < bytes.size())
        {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0)
            {
                if (errno == EINTR)
                    continue;
                fail("write");
            }
            done += (size_t)n;
        }
        if (::fsync(fd) != 0)
            fail("flush");
        if (::close(fd) != 0)
        {
            int err = errno;
            ::unlink(tmp_path.c_str());
            throw corvane_exception_t("Could not write " + path + ": " + std::strerror(err), __FILE__, __LINE__);
        }
        if (::rename(tmp_path.c_str(), path.c_str()) != 0)
        {
            int err = errno;
            ::unlink(tmp_path.c_str());
            throw corvane_exception_t("Could not replace " + path + ": " + std::strerror(err), __FILE__, __LINE__);
        }
    }
} // namespace corvane
