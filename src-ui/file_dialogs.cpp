/*
 * Shows the desktop's own file and folder choosers and returns the picked path as a string, empty
 * when nothing was picked. The three functions at the end fill a Request and pass it to
 * runDialog(), which checks the start folder and calls ask(). That tries the portal's FileChooser
 * over D-Bus first, and starts zenity as a child process when the portal is not to be had. Both
 * ways report through an Answer, whose outcome decides whether the next way is tried, an error is
 * logged or the path goes back. The calls block their thread until the user has answered or the
 * dialog has failed.
 */
#include "file_dialogs.h"
#include "backend.h"
#include "core/logger.h"
#include "utils/handed_signals.h"

#include <dbus/dbus.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program. It is handed to posix_spawnp() so that zenity
// inherits the environment, with the display and locale settings it needs.
extern char **environ;

namespace corvane
{
    namespace ui
    {
        // Turns a start folder into an absolute path without "." or ".." parts, or into "" if it
        // names no existing directory. In the working directory /home/a, "pics/../out" becomes
        // "/home/a/out". Both dialog ways take "" as no start folder and leave the option out.
        std::string sanitizeDialogPath(const std::string &path)
        {
            if (path.empty())
                return "";
            std::error_code ec;
            std::filesystem::path absolute = std::filesystem::absolute(path, ec);
            // The error_code overloads keep a missing or unreadable folder from throwing; any
            // error counts as no folder at all.
            if (ec || !std::filesystem::is_directory(absolute, ec) || ec)
                return "";
            return absolute.lexically_normal().string();
        }

        namespace dialogs
        {
            // Splits a filter's pattern list at spaces, tabs, commas and semicolons and makes a
            // glob of each part. "png, .jpg;*.tif" gives "*.png", "*.jpg" and "*.tif". The portal
            // and zenity both get their patterns from here, so a filter means the same in either
            // dialog.
            std::vector<std::string> filterPatterns(const std::string &patterns)
            {
                std::vector<std::string> out;
                std::string token;
                auto flush = [&]() {
                    // Two separators in a row, such as the comma and space in "png, jpg", end a
                    // token that is still empty; it must not become a pattern.
                    if (token.empty())
                        return;
                    // A token that already holds a wildcard is taken as it stands. Others are
                    // extensions, with or without their dot, so "tar.gz" becomes "*.tar.gz".
                    if (token.find_first_of("*?[") == std::string::npos)
                        token = "*." + (token[0] == '.' ? token.substr(1) : token);
                    out.push_back(token);
                    token.clear();
                };
                for (char c : patterns)
                {
                    if (c == ' ' || c == ',' || c == ';' || c == '\t')
                        flush();
                    else
                        token += c;
                }
                // The last token has no separator behind it, so without this call the final
                // pattern would be lost.
                flush();
                return out;
            }

            std::string pathFromFileUri(const std::string &uri)
            {
                const std::string scheme = "file://";
                if (uri.compare(0, scheme.size(), scheme) != 0)
                    return "";
                std::string rest = uri.substr(scheme.size());
                // "file://host/path": only the local host is ours.
                size_t slash = rest.find('/');
                if (slash == std::string::npos)
                    return "";
                std::string host = rest.substr(0, slash);
                if (!host.empty() && host != "localhost")
                    return "";
                std::string path;
                // Starts at the slash itself, so the result keeps its leading "/" and is absolute.
                for (size_t i = slash; i < rest.size(); i++)
                {
                    // An escape needs two hex digits after the percent sign. A "%" without them is
                    // copied as an ordinary character, which also keeps std::stoi() from throwing.
                    // The cast is needed because std::isxdigit() is undefined for negative char
                    // values.
                    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit((unsigned char)rest[i + 1]) && std::isxdigit((unsigned char)rest[i + 2]))
                    {
                        // Each escape yields one byte, so a UTF-8 character written as "%C3%A9" is
                        // put together from two rounds of the loop.
                        path += (char)std::stoi(rest.substr(i + 1, 2), nullptr, 16);
                        i += 2;
                    }
                    else
                        path += rest[i];
                }
                return path;
            }

            namespace
            {
                const char *titleOf(Kind kind)
                {
                    switch (kind)
                    {
                    case Kind::SAVE_FILE:
                        return "Save File";
                    case Kind::FOLDER:
                        return "Select Folder";
                    default:
                        return "Open File";
                    }
                }

                // --- The desktop portal's FileChooser over the session bus ---------------

                struct ConnectionCloser
                {
                    // A private connection belongs to its creator and libdbus wants it closed
                    // before the last reference goes, hence the order of the two calls.
                    void operator()(DBusConnection *c) const
                    {
                        dbus_connection_close(c);
                        dbus_connection_unref(c);
                    }
                };
                struct MessageUnref
                {
                    void operator()(DBusMessage *m) const { dbus_message_unref(m); }
                };
                using Connection = std::unique_ptr<DBusConnection, ConnectionCloser>;
                using Message = std::unique_ptr<DBusMessage, MessageUnref>;

                // Adds one entry of type {sv} to the options dictionary. Containers must be closed
                // in the reverse order of their opening, and the dictionary is not to be touched
                // while an entry is open.
                void appendVariantString(DBusMessageIter *dict, const char *key, const std::string &value)
                {
                    DBusMessageIter entry, variant;
                    const char *v = value.c_str();
                    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    // The append functions take the address of the value, which for a string is
                    // the address of the char pointer and not the pointer itself.
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
                    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "s", &variant);
                    dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &v);
                    dbus_message_iter_close_container(&entry, &variant);
                    dbus_message_iter_close_container(dict, &entry);
                }

                void appendVariantBool(DBusMessageIter *dict, const char *key, bool value)
                {
                    DBusMessageIter entry, variant;
                    // D-Bus reads a boolean as a 32-bit dbus_bool_t through the pointer, so the
                    // address of a one-byte bool would not do.
                    dbus_bool_t v = value;
                    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
                    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "b", &variant);
                    dbus_message_iter_append_basic(&variant, DBUS_TYPE_BOOLEAN, &v);
                    dbus_message_iter_close_container(&entry, &variant);
                    dbus_message_iter_close_container(dict, &entry);
                }

                // A path as the portal wants folders: bytes ending in a NUL.
                void appendVariantBytes(DBusMessageIter *dict, const char *key, const std::string &value)
                {
                    DBusMessageIter entry, variant, array;
                    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
                    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "ay", &variant);
                    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "y", &array);
                    const char *bytes = value.c_str();
                    // The count includes the NUL that c_str() guarantees: "/tmp" is sent as 5
                    // bytes. A byte array is used because a path need not be valid UTF-8, which a
                    // D-Bus string must be.
                    dbus_message_iter_append_fixed_array(&array, DBUS_TYPE_BYTE, &bytes, (int)value.size() + 1);
                    dbus_message_iter_close_container(&variant, &array);
                    dbus_message_iter_close_container(&entry, &variant);
                    dbus_message_iter_close_container(dict, &entry);
                }

                // filters: a(sa(us)), each pattern a glob (type 0).
                void appendFilters(DBusMessageIter *dict, const backend::DialogFilters &filters)
                {
                    // The nesting follows the signature from outside in: dictionary entry,
                    // variant, list of filters, filter, list of patterns, pattern. A filter named
                    // "Images" with "png jpg" is sent as ("Images", [(0, "*.png"), (0, "*.jpg")]).
                    DBusMessageIter entry, variant, list;
                    const char *key = "filters";
                    dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
                    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
                    dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, "a(sa(us))", &variant);
                    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(sa(us))", &list);
                    for (auto &filter : filters)
                    {
                        DBusMessageIter item, patterns;
                        const char *name = filter.first.c_str();
                        // A struct takes no signature, as its members define it while they are
                        // appended. Arrays and variants must be told their content type up front,
                        // even when they stay empty.
                        dbus_message_iter_open_container(&list, DBUS_TYPE_STRUCT, nullptr, &item);
                        dbus_message_iter_append_basic(&item, DBUS_TYPE_STRING, &name);
                        dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "(us)", &patterns);
                        for (auto &glob : filterPatterns(filter.second))
                        {
                            DBusMessageIter pattern;
                            dbus_uint32_t type = 0;
                            const char *text = glob.c_str();
                            dbus_message_iter_open_container(&patterns, DBUS_TYPE_STRUCT, nullptr, &pattern);
                            dbus_message_iter_append_basic(&pattern, DBUS_TYPE_UINT32, &type);
                            dbus_message_iter_append_basic(&pattern, DBUS_TYPE_STRING, &text);
                            dbus_message_iter_close_container(&patterns, &pattern);
                        }
                        dbus_message_iter_close_container(&item, &patterns);
                        dbus_message_iter_close_container(&list, &item);
                    }
                    dbus_message_iter_close_container(&variant, &list);
                    dbus_message_iter_close_container(&entry, &variant);
                    dbus_message_iter_close_container(dict, &entry);
                }

                // The first URI of the response's "uris", or "".
                std::string firstUri(DBusMessageIter *results)
                {
                    // Expects the iterator on the dictionary that follows the response code. If
                    // the message ended there, the type is not an array and the result is "".
                    if (dbus_message_iter_get_arg_type(results) != DBUS_TYPE_ARRAY)
                        return "";
                    DBusMessageIter dict;
                    dbus_message_iter_recurse(results, &dict);
                    while (dbus_message_iter_get_arg_type(&dict) == DBUS_TYPE_DICT_ENTRY)
                    {
                        DBusMessageIter entry, variant, uris;
                        dbus_message_iter_recurse(&dict, &entry);
                        const char *key = nullptr;
                        if (dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_STRING)
                            dbus_message_iter_get_basic(&entry, &key);
                        // The order of the tests matters: dbus_message_iter_next() moves from the
                        // key to its value, and only then can the value's type be looked at.
                        if (key != nullptr && std::strcmp(key, "uris") == 0 && dbus_message_iter_next(&entry) &&
                            dbus_message_iter_get_arg_type(&entry) == DBUS_TYPE_VARIANT)
                        {
                            dbus_message_iter_recurse(&entry, &variant);
                            if (dbus_message_iter_get_arg_type(&variant) == DBUS_TYPE_ARRAY)
                            {
                                dbus_message_iter_recurse(&variant, &uris);
                                if (dbus_message_iter_get_arg_type(&uris) == DBUS_TYPE_STRING)
                                {
                                    const char *uri = nullptr;
                                    dbus_message_iter_get_basic(&uris, &uri);
                                    // The pointer refers to memory inside the message, so the text
                                    // is copied into the returned string while the caller still
                                    // holds that message.
                                    return uri != nullptr ? uri : "";
                                }
                            }
                        }
                        dbus_message_iter_next(&dict);
                    }
                    return "";
                }

                // Works out the object path on which the portal will answer, before the call is
                // made. The sender ":1.42" becomes "1_42", as an object path allows neither colon
                // nor dot, and the token forms the last part.
                std::string requestPath(DBusConnection *conn, const std::string &token)
                {
                    std::string sender = dbus_bus_get_unique_name(conn);
                    if (!sender.empty() && sender[0] == ':')
                        sender = sender.substr(1);
                    for (char &c : sender)
                        if (c == '.')
                            c = '_';
                    return "/org/freedesktop/portal/desktop/request/" + sender + "/" + token;
                }

                // The match rule names one request path, so the bus forwards the response to this
                // request and not those to others.
                std::string responseMatch(const std::string &path)
                {
                    return "type='signal',interface='org.freedesktop.portal.Request',member='Response',path='" + path + "'";
                }
            } // namespace

            // Runs one FileChooser request from connecting to the user's answer. The call itself
            // returns just a request handle; the choice arrives later as a Response signal. An
            // Answer returned untouched means that there is no portal dialog here and lets ask()
            // go on to zenity, while FAILED stops there.
            Answer askPortal(const Request &request)
            {
                Answer answer;
                // Checked first because libdbus, given no address, may try to find or launch a
                // session bus by itself.
                const char *address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
                if (address == nullptr || *address == '\0')
                    return answer; // no session bus

                DBusError err;
                dbus_error_init(&err);
                // The wait below pops each arriving message and drops those it does not know. On
                // the shared connection it would take messages meant for other users of the bus in
                // this process.
                Connection conn(dbus_bus_get_private(DBUS_BUS_SESSION, &err));
                if (!conn)
                {
                    dbus_error_free(&err);
                    return answer;
                }
                // libdbus makes bus connections end the process when they are lost. With that
                // turned off, the loss ends the wait loop and becomes an ordinary error.
                dbus_connection_set_exit_on_disconnect(conn.get(), false);

                static std::atomic<int> counter{0};
                // The process id and an atomic counter keep tokens apart, even for dialogs asked
                // for from two threads at once, so that one does not take the other's response.
                const std::string token = "tessary" + std::to_string(getpid()) + "_" + std::to_string(counter++);
                std::string path = requestPath(conn.get(), token);
                // Subscribed before the call, so a quick answer is not missed.
                dbus_bus_add_match(conn.get(), responseMatch(path).c_str(), nullptr);

                // Folders go through OpenFile as well; the "directory" option below makes it a
                // folder chooser.
                const char *method = request.kind == Kind::SAVE_FILE ? "SaveFile" : "OpenFile";
                Message call(dbus_message_new_method_call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                                          "org.freedesktop.portal.FileChooser", method));
                DBusMessageIter args, dict;
                dbus_message_iter_init_append(call.get(), &args);
                const char *parent = "";
                const char *title = titleOf(request.kind);
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &parent);
                dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &title);
                // The method takes a parent window, a title and a dictionary of options, in this
                // order. The dictionary stays open while the options are added and must be closed
                // before the message is sent.
                dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &dict);
                appendVariantString(&dict, "handle_token", token);
                if (request.kind != Kind::SAVE_FILE)
                    appendVariantBool(&dict, "multiple", false);
                if (request.kind == Kind::FOLDER)
                    appendVariantBool(&dict, "directory", true);
                if (request.kind != Kind::FOLDER && !request.filters.empty())
                    appendFilters(&dict, request.filters);
                if (!request.folder.empty())
                    appendVariantBytes(&dict, "current_folder", request.folder);
                if (request.kind == Kind::SAVE_FILE)
                    appendVariantString(&dict, "current_name", request.name);
                dbus_message_iter_close_container(&args, &dict);

                // Waits for the request handle and not for the user, so the default timeout does
                // not limit how long the dialog may stay open. A Response that arrives meanwhile
                // stays queued on the connection for the loop below.
                Message reply(dbus_connection_send_with_reply_and_block(conn.get(), call.get(), DBUS_TIMEOUT_USE_DEFAULT, &err));
                if (!reply)
                {
                    // The texts are copied first, as dbus_error_free() releases them.
                    std::string name = err.name != nullptr ? err.name : "";
                    std::string message = err.message != nullptr ? err.message : "no reply";
                    dbus_error_free(&err);
                    // No portal, or one without a file chooser: not this system's dialog.
                    if (name == DBUS_ERROR_SERVICE_UNKNOWN || name == DBUS_ERROR_UNKNOWN_METHOD || name == DBUS_ERROR_UNKNOWN_INTERFACE ||
                        name == DBUS_ERROR_UNKNOWN_OBJECT || name == DBUS_ERROR_NAME_HAS_NO_OWNER)
                        return answer;
                    // Any other error comes from a portal that is there, or from the bus. It is
                    // reported, and no second dialog is opened.
                    answer.outcome = Outcome::FAILED;
                    answer.error = message;
                    return answer;
                }
                const char *handle = nullptr;
                // The handle points into the reply. Normally it equals the predicted path and
                // nothing changes; if it cannot be read, the prediction stays in force.
                if (dbus_message_get_args(reply.get(), &err, DBUS_TYPE_OBJECT_PATH, &handle, DBUS_TYPE_INVALID) && handle != nullptr && path != handle)
                {
                    // Older portals choose the request path themselves.
                    path = handle;
                    dbus_bus_add_match(conn.get(), responseMatch(path).c_str(), nullptr);
                }
                dbus_error_free(&err);

                // The user may take as long as they like; a lost bus ends the wait.
                while (dbus_connection_read_write(conn.get(), 250))
                {
                    // The 250 ms are the longest one read waits, not a limit for the user. After
                    // each read the queue is emptied completely, since one read can bring several
                    // messages and the Response may not be the first.
                    while (Message msg{dbus_connection_pop_message(conn.get())})
                    {
                        if (!dbus_message_is_signal(msg.get(), "org.freedesktop.portal.Request", "Response") || dbus_message_get_path(msg.get()) == nullptr ||
                            path != dbus_message_get_path(msg.get()))
                            continue;
                        DBusMessageIter it;
                        // Starts as a failure code, so a Response without a number in front is
                        // reported as an error and not taken for a choice.
                        dbus_uint32_t code = 2;
                        if (dbus_message_iter_init(msg.get(), &it) && dbus_message_iter_get_arg_type(&it) == DBUS_TYPE_UINT32)
                        {
                            dbus_message_iter_get_basic(&it, &code);
                            // Moves on to the results dictionary, where firstUri() expects the
                            // iterator.
                            dbus_message_iter_next(&it);
                        }
                        // Code 1 is the user closing or cancelling the dialog, which is kept apart
                        // from failure so that nothing is logged for it.
                        if (code == 1)
                        {
                            answer.outcome = Outcome::CANCELLED;
                            return answer;
                        }
                        std::string uri = code == 0 ? firstUri(&it) : "";
                        answer.path = pathFromFileUri(uri);
                        if (code != 0 || answer.path.empty())
                        {
                            answer.outcome = Outcome::FAILED;
                            answer.error = code != 0 ? "the file chooser reported an error" : "the file chooser gave no local file (" + uri + ")";
                            return answer;
                        }
                        answer.outcome = Outcome::CHOSEN;
                        return answer;
                    }
                }
                answer.outcome = Outcome::FAILED;
                answer.error = "the session bus closed before the file chooser answered";
                return answer;
            }

            // --- zenity ------------------------------------------------------------------

            std::vector<std::string> zenityArguments(const Request &request)
            {
                // Builds the argument list for zenity, program name first. Each option is one
                // element and no shell is involved, so spaces and quotes in titles, names and
                // paths need no escaping.
                std::vector<std::string> argv = {"zenity", "--file-selection", std::string("--title=") + titleOf(request.kind)};
                if (request.kind == Kind::FOLDER)
                    argv.push_back("--directory");
                if (request.kind == Kind::SAVE_FILE)
                {
                    argv.push_back("--save");
                    argv.push_back("--confirm-overwrite");
                }
                // The trailing slash makes zenity open the folder instead of preselecting it in
                // its parent. For saving, the name is added: "/home/a" and "out.png" give
                // "/home/a/out.png". Without a folder the name stands alone.
                std::string start = request.folder.empty() ? "" : request.folder + "/";
                if (request.kind == Kind::SAVE_FILE)
                    start += request.name;
                if (!start.empty())
                    argv.push_back("--filename=" + start);
                if (request.kind != Kind::FOLDER)
                    for (auto &filter : request.filters)
                    {
                        // zenity wants a name, a bar and the globs separated by spaces, such as
                        // "Images | *.png *.jpg".
                        std::string spec = filter.first + " |";
                        for (auto &glob : filterPatterns(filter.second))
                            spec += " " + glob;
                        argv.push_back("--file-filter=" + spec);
                    }
                return argv;
            }

            // Runs zenity with its standard output on a pipe, reads the path from there and judges
            // the result by the exit status.
            Answer askZenity(const Request &request)
            {
                Answer answer;
                std::vector<std::string> argv = zenityArguments(request);
                std::vector<char *> cargv;
                // These pointers go into the strings of argv, which must stay unchanged until the
                // spawn; the null pointer at the end marks the end of the list.
                for (auto &a : argv)
                    cargv.push_back(a.data());
                cargv.push_back(nullptr);

                int fds[2];
                // Close-on-exec keeps both pipe ends out of programs started by other threads at
                // the same time. The copy made onto descriptor 1 does not carry the flag, so
                // zenity keeps its output.
                if (pipe2(fds, O_CLOEXEC) != 0)
                {
                    answer.outcome = Outcome::FAILED;
                    answer.error = std::string("cannot make a pipe: ") + std::strerror(errno);
                    return answer;
                }
                posix_spawn_file_actions_t actions;
                posix_spawn_file_actions_init(&actions);
                posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
                pid_t pid = -1;
                // The attributes object is a temporary that lives to the end of this full
                // expression, so the pointer from get() is valid throughout the call.
                int rc = posix_spawnp(&pid, "zenity", &actions, corvane::ProgramSpawnAttributes().get(), cargv.data(), environ);
                posix_spawn_file_actions_destroy(&actions);
                // The parent's write end has to go before reading starts: while it is open the
                // pipe does not reach its end, and the loop below would wait forever after zenity
                // has left.
                close(fds[1]);
                if (rc != 0)
                {
                    close(fds[0]);
                    return answer; // no zenity here
                }

                std::string out;
                char buf[4096];
                ssize_t n;
                // Reads until the pipe's end, which comes when zenity exits. A read broken off by
                // a signal is repeated; any other error ends the loop with what has been gathered.
                while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
                    if (n > 0)
                        out.append(buf, (size_t)n);
                close(fds[0]);
                int status = 0;
                // Waiting comes after reading, so zenity cannot hang on a full pipe. It also
                // collects the child, which would otherwise remain as a zombie.
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR)
                {
                }

                // -1 stands for a child ended by a signal, as real exit statuses are not negative.
                const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                // zenity ends the path with a newline that is not part of the file's name.
                while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
                    out.pop_back();
                // Status 0 with a path is a choice. Status 1, or 0 with no output, counts as
                // cancelled. 127 is the usual status when a program could not be executed, so it
                // counts as no zenity. Anything else is a failure: status 5 gives "zenity ended
                // with status 5".
                if (code == 0 && !out.empty())
                {
                    answer.outcome = Outcome::CHOSEN;
                    answer.path = out;
                }
                else if (code == 1 || (code == 0 && out.empty()))
                    answer.outcome = Outcome::CANCELLED;
                else if (code == 127)
                    answer.outcome = Outcome::UNAVAILABLE;
                else
                {
                    answer.outcome = Outcome::FAILED;
                    answer.error = code < 0 ? "zenity was ended by a signal" : "zenity ended with status " + std::to_string(code);
                }
                return answer;
            }

            // Tries the two ways in order and turns a double UNAVAILABLE into FAILED, so callers
            // need not handle that outcome.
            Answer ask(const Request &request)
            {
                Answer answer = askPortal(request);
                // Only a missing portal leads on to zenity. A user who cancelled the portal's
                // dialog must not be met by a second one.
                if (answer.outcome == Outcome::UNAVAILABLE)
                    answer = askZenity(request);
                if (answer.outcome == Outcome::UNAVAILABLE)
                {
                    answer.outcome = Outcome::FAILED;
                    answer.error = "no file dialog is available (neither a desktop portal nor zenity)";
                }
                return answer;
            }
        } // namespace dialogs

        namespace
        {
            // The common path of the three public functions. The request is taken by value because
            // its folder is replaced here. failure_format needs exactly one %s, which receives the
            // error text.
            std::string runDialog(dialogs::Request request, const char *failure_format)
            {
                // Opens only while no frame is being begun or ended elsewhere.
                {
                    // The lock is given up at once: it waits out whoever holds the mutex, and is
                    // not kept for as long as the dialog stays open.
                    std::lock_guard<std::mutex> lock(glfw_frame_mtx);
                }
                request.folder = sanitizeDialogPath(request.folder);
                dialogs::Answer answer = dialogs::ask(request);
                // Cancelling is not logged. Callers get "" for both a cancelled and a failed
                // dialog, so the log is where the two can be told apart.
                if (answer.outcome == dialogs::Outcome::FAILED)
                    logger->error(failure_format, answer.error.c_str());
                return answer.outcome == dialogs::Outcome::CHOSEN ? answer.path : "";
            }
        } // namespace

        // Asks for an existing folder. No filters are set, and both ways would leave them out for
        // a folder anyway.
        std::string selectFolderDialog(std::string default_path)
        {
            dialogs::Request request;
            request.kind = dialogs::Kind::FOLDER;
            request.folder = default_path;
            return runDialog(request, "Folder dialog failed: %s");
        }

        // Asks for one existing file. Each filter pairs a shown name with a pattern list in the
        // form filterPatterns() splits.
        std::string selectFileDialog(backend::DialogFilters filters, std::string default_path)
        {
            dialogs::Request request;
            request.kind = dialogs::Kind::OPEN_FILE;
            request.filters = std::move(filters);
            request.folder = default_path;
            return runDialog(request, "File dialog failed: %s");
        }

        // Asks where to save, with default_name as the suggestion. Only a path is returned;
        // nothing is created or written here, and the path need not end in an extension from the
        // filters.
        std::string saveFileDialog(backend::DialogFilters filters, std::string default_path, std::string default_name)
        {
            dialogs::Request request;
            request.kind = dialogs::Kind::SAVE_FILE;
            request.filters = std::move(filters);
            request.folder = default_path;
            request.name = default_name;
            return runDialog(request, "Save dialog failed: %s");
        }
    } // namespace ui
} // namespace corvane
