#include "scripting/runner.h"

#include "core/error_text.h"
#include "core/logger.h"
#include "scripting/script_children.h"
#include "scripting/script_engine.h"
#include "utils/result_file.h"

#include <angelscript/scriptany.h>
#include <angelscript/scriptarray.h>
#include <angelscript/scriptbuilder.h>
#include <angelscript/scriptdictionary.h>
#include <angelscript/scripthelper.h>
#include <angelscript/scriptmath.h>
#include <angelscript/scriptstdstring.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <mutex>
#include <thread>

#include <locale.h>
#include <sys/stat.h>

namespace corvane
{
    void MessageCallback(const asSMessageInfo *msg, void *param)
    {
        auto *diagnostics = static_cast<script::Diagnostics *>(param);
        script::ScriptMessage entry;
        entry.type = msg->type == asMSGTYPE_WARNING ? "warn" : msg->type == asMSGTYPE_INFORMATION ? "info" : "error";
        entry.file = msg->section != nullptr ? msg->section : "";
        entry.line = msg->row;
        entry.col = msg->col;
        entry.msg = msg->message != nullptr ? msg->message : "";
        if (diagnostics != nullptr)
        {
            if (entry.type == "error")
                diagnostics->errors++;
            diagnostics->messages.push_back(entry);
            if (diagnostics->lint)
                return;
        }

        const char *format = "[AngelScript] %s (%d, %d) : %s : %s";
        if (msg->type == asMSGTYPE_WARNING)
            logger->warn(format, entry.file.c_str(), entry.line, entry.col, "WARN", entry.msg.c_str());
        else if (msg->type == asMSGTYPE_INFORMATION)
            logger->info(format, entry.file.c_str(), entry.line, entry.col, "INFO", entry.msg.c_str());
        else if (msg->type == asMSGTYPE_ERROR)
            logger->error(format, entry.file.c_str(), entry.line, entry.col, "ERR", entry.msg.c_str());
    }

    void TranslateException(asIScriptContext *ctx, void *)
    {
        try
        {
            throw;
        }
        catch (const std::exception &e)
        {
            ctx->SetException(e.what(), true);
        }
        catch (...)
        {
        }
    }

    namespace script
    {
        void registerAll(asIScriptEngine *engine)
        {
            RegisterStdString(engine);
            RegisterScriptArray(engine, true);
            RegisterStdStringUtils(engine);
            RegisterScriptDictionary(engine);
            RegisterScriptMath(engine);
            RegisterScriptAny(engine);
            RegisterExceptionRoutines(engine); // throw() and getExceptionInfo()

            registerLogger(engine);
            registerSystem(engine);
            registerJson(engine);
            registerGeodetic(engine);
            registerImage(engine);
            registerProj(engine);
            registerProduct(engine);
            registerImageProduct(engine);
            engine->SetDefaultNamespace("");
        }

        std::string lintDocument(const std::string &script, const Diagnostics &diagnostics)
        {
            nlohmann::json document;
            document["file"] = script;
            for (const ScriptMessage &m : diagnostics.messages)
                document["diags"].push_back({{"type", m.type}, {"file", m.file}, {"line", m.line}, {"col", m.col}, {"msg", m.msg}});
            return document.dump(4, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
        }

        namespace
        {
            // Opens and closes the namespace of one block of the declaration file.
            std::string opener(const char *ns) { return ns != nullptr && *ns != 0 ? std::string("namespace ") + ns + " {\n" : ""; }
            std::string closer(const char *ns) { return ns != nullptr && *ns != 0 ? "}\n" : ""; }
            std::string inlineOpener(const char *ns) { return ns != nullptr && *ns != 0 ? std::string("namespace ") + ns + " { " : ""; }
            std::string inlineCloser(const char *ns) { return ns != nullptr && *ns != 0 ? " }" : ""; }

            std::string predefinedText(const asIScriptEngine *engine)
            {
                std::string out;
                for (asUINT i = 0; i < engine->GetEnumCount(); i++)
                {
                    asITypeInfo *e = engine->GetEnumByIndex(i);
                    out += opener(e->GetNamespace());
                    out += std::string("enum ") + e->GetName() + " {\n";
                    for (asUINT v = 0; v < e->GetEnumValueCount(); v++)
                    {
                        int value = 0;
                        out += std::string("\t") + e->GetEnumValueByIndex(v, &value) + (v + 1 < e->GetEnumValueCount() ? "," : "") + "\n";
                    }
                    out += "}\n" + closer(e->GetNamespace());
                }

                for (asUINT i = 0; i < engine->GetObjectTypeCount(); i++)
                {
                    asITypeInfo *t = engine->GetObjectTypeByIndex(i);
                    out += opener(t->GetNamespace());
                    out += std::string("class ") + t->GetName();
                    if (t->GetSubTypeCount() > 0)
                    {
                        out += "<";
                        for (asUINT s = 0; s < t->GetSubTypeCount(); s++)
                            out += (s > 0 ? ", " : "") + std::string(t->GetSubType(s)->GetName());
                        out += ">";
                    }
                    out += "{\n";
                    for (asUINT b = 0; b < t->GetBehaviourCount(); b++)
                    {
                        asEBehaviours behaviour;
                        asIScriptFunction *f = t->GetBehaviourByIndex(b, &behaviour);
                        if (behaviour == asBEHAVE_CONSTRUCT || behaviour == asBEHAVE_DESTRUCT)
                            out += std::string("\t") + f->GetDeclaration(false, true, true) + ";\n";
                    }
                    // Reference types are made by factories: written as the constructors a
                    // script calls, without the type argument a template's factory takes first.
                    for (asUINT f = 0; f < t->GetFactoryCount(); f++)
                    {
                        std::string declaration = t->GetFactoryByIndex(f)->GetDeclaration(false, true, true);
                        size_t open = declaration.find('(');
                        std::string parameters = open == std::string::npos ? "()" : declaration.substr(open);
                        if ((t->GetFlags() & asOBJ_TEMPLATE) != 0)
                        {
                            size_t comma = parameters.find(',');
                            parameters = comma == std::string::npos ? "()" : "(" + parameters.substr(comma + 2);
                        }
                        out += std::string("\t") + t->GetName() + parameters + ";\n";
                    }
                    for (asUINT m = 0; m < t->GetMethodCount(); m++)
                        out += std::string("\t") + t->GetMethodByIndex(m, true)->GetDeclaration(false, true, true) + ";\n";
                    for (asUINT p = 0; p < t->GetPropertyCount(); p++)
                        out += std::string("\t") + t->GetPropertyDeclaration(p, true) + ";\n";
                    for (asUINT c = 0; c < t->GetChildFuncdefCount(); c++)
                        out += std::string("\tfuncdef ") + t->GetChildFuncdef(c)->GetFuncdefSignature()->GetDeclaration(false, false, false) + ";\n";
                    out += "}\n" + closer(t->GetNamespace());
                }

                for (asUINT i = 0; i < engine->GetGlobalFunctionCount(); i++)
                {
                    asIScriptFunction *f = engine->GetGlobalFunctionByIndex(i);
                    out += inlineOpener(f->GetNamespace()) + f->GetDeclaration(false, false, true) + ";" + inlineCloser(f->GetNamespace()) + "\n";
                }

                for (asUINT i = 0; i < engine->GetGlobalPropertyCount(); i++)
                {
                    const char *name = nullptr, *ns = nullptr;
                    int type_id = 0;
                    engine->GetGlobalPropertyByIndex(i, &name, &ns, &type_id);
                    const char *type = engine->GetTypeDeclaration(type_id, true);
                    if (type == nullptr)
                        continue;
                    out += inlineOpener(ns) + type + " " + name + ";" + inlineCloser(ns) + "\n";
                }

                for (asUINT i = 0; i < engine->GetTypedefCount(); i++)
                {
                    asITypeInfo *t = engine->GetTypedefByIndex(i);
                    out += opener(t->GetNamespace());
                    out += std::string("typedef ") + engine->GetTypeDeclaration(t->GetTypedefTypeId(), false) + " " + t->GetName() + ";\n";
                    out += closer(t->GetNamespace());
                }
                return out;
            }
        } // namespace

        bool GenerateScriptPredefined(const asIScriptEngine *engine, const std::string &path)
        {
            // Editors read the file while scripts are written: it is replaced whole, never
            // left half written by a run that is stopped.
            try
            {
                writeFileAtomically(path, predefinedText(engine));
                return true;
            }
            catch (const std::exception &e)
            {
                logger->error("Declaration file: %s", withoutSourcePosition(e.what()).c_str());
                return false;
            }
        }

        namespace
        {
            // The builder reads a folder or a device as an empty script ("Nothing was built in
            // the module", or an include that adds nothing), and waits on a named pipe for a
            // writer that may never come: what stands at the name is said instead. False,
            // with that said as the engine's error, for anything but a plain file.
            bool isScriptFile(asIScriptEngine *engine, const std::string &file)
            {
                struct stat st;
                std::string reason;
                if (::stat(file.c_str(), &st) != 0)
                {
                    // A missing file keeps the builder's own message; any other failure (a
                    // file named as a folder, a loop of links) is named.
                    if (errno == ENOENT)
                        return true;
                    reason = std::strerror(errno);
                }
                else if (S_ISREG(st.st_mode))
                    return true;
                else
                    reason = std::string("it is ") + (S_ISDIR(st.st_mode) ? "a folder" : S_ISFIFO(st.st_mode) ? "a named pipe" : S_ISSOCK(st.st_mode) ? "a socket" : "a device") +
                             ", not a file";
                const std::string text = "Failed to open script file '" + file + "': " + reason;
                engine->WriteMessage(file.c_str(), 0, 0, asMSGTYPE_ERROR, text.c_str());
                return false;
            }

            // An include: a relative name beside the file that includes it. Only a leading
            // slash makes a name absolute here; the builder's own rule also took any name with
            // a colon ("pass 04:57.as") for a drive and looked for it in the current folder.
            int includeScriptFile(const char *include, const char *from, CScriptBuilder *builder, void *)
            {
                std::string path = include;
                const std::string including = from != nullptr ? from : "";
                const size_t slash = including.rfind('/');
                if (path.rfind('/', 0) != 0 && slash != std::string::npos)
                    path = including.substr(0, slash + 1) + path;
                if (!isScriptFile(builder->GetEngine(), path))
                    return -1;
                return builder->AddSectionFromFile(path.c_str());
            }
        } // namespace

        bool buildModuleFromFile(asIScriptEngine *engine, std::string module, std::string file)
        {
            if (!isScriptFile(engine, file))
            {
                logger->error("Please correct the errors in the script and try again.");
                return false;
            }
            CScriptBuilder builder;
            if (builder.StartNewModule(engine, module.c_str()) < 0)
            {
                logger->error("Unrecoverable error while starting a new module.");
                return false;
            }
            builder.SetIncludeCallback(includeScriptFile, nullptr);
            if (builder.AddSectionFromFile(file.c_str()) < 0)
            {
                logger->error("Please correct the errors in the script and try again.");
                return false;
            }
            if (builder.BuildModule() < 0)
            {
                logger->error("Please correct the errors in the script and try again.");
                return false;
            }
            return true;
        }

        namespace
        {
            // Logs where a script stopped: the innermost function first, then its callers.
            void logCallStack(asIScriptContext *ctx)
            {
                for (asUINT level = 1; level < ctx->GetCallstackSize(); level++)
                {
                    asIScriptFunction *function = ctx->GetFunction(level);
                    const char *section = nullptr;
                    int col = 0;
                    int line = ctx->GetLineNumber(level, &col, &section);
                    if (function != nullptr)
                        logger->error("[AngelScript] %s (%d, %d) : ERR : called from %s", section != nullptr ? section : "", line, col,
                                      function->GetDeclaration());
                }
            }
        } // namespace

        namespace
        {
            // The longest limit: some 31 years, far inside what a clock's time point holds.
            constexpr double LONGEST_LIMIT_SECONDS = 1e9;

            // The limit in whole milliseconds (0: none); `text` names it in the refusal.
            int64_t limitMilliseconds(double seconds, const std::string &text)
            {
                if (std::isnan(seconds))
                    throw std::invalid_argument(text + " is not a number of seconds (0: no limit)");
                if (std::isinf(seconds))
                    throw std::invalid_argument(text + " is not a finite number of seconds (0: no limit)");
                if (seconds < 0)
                    throw std::invalid_argument(text + " is negative: a time limit is a number of seconds (0: no limit)");
                if (seconds > LONGEST_LIMIT_SECONDS)
                    throw std::invalid_argument(text + " s is longer than the longest time limit, " + formatTimeLimit(LONGEST_LIMIT_SECONDS) +
                                                " s (0: no limit)");
                int64_t milliseconds = std::llround(seconds * 1000.0);
                if (seconds > 0 && milliseconds == 0)
                    throw std::invalid_argument(text + " s is shorter than a millisecond, the shortest time limit (0: no limit)");
                return milliseconds;
            }

            bool isDigit(char c) { return c >= '0' && c <= '9'; }

            // Whether `text` is written as run --help describes a limit: decimal digits, with a
            // fraction and an exponent if wanted ("90", "2.5", ".5", "1e-3"). No sign, no
            // blank, no hexadecimal, none of the words a C library also takes for numbers.
            bool isDecimalNumber(const std::string &text)
            {
                size_t at = 0, digits = 0;
                for (; at < text.size() && isDigit(text[at]); at++)
                    digits++;
                if (at < text.size() && text[at] == '.')
                    for (at++; at < text.size() && isDigit(text[at]); at++)
                        digits++;
                if (digits == 0)
                    return false;
                if (at < text.size() && (text[at] == 'e' || text[at] == 'E'))
                {
                    at++;
                    if (at < text.size() && (text[at] == '+' || text[at] == '-'))
                        at++;
                    size_t exponent_digits = 0;
                    for (; at < text.size() && isDigit(text[at]); at++)
                        exponent_digits++;
                    if (exponent_digits == 0)
                        return false;
                }
                return at == text.size();
            }

            // `text` read as a number whatever the user's locale: its decimal point is ".".
            double readNumber(const std::string &text, bool &out_of_range)
            {
                static const locale_t c_numbers = newlocale(LC_NUMERIC_MASK, "C", (locale_t)0);
                errno = 0;
                double value = c_numbers != (locale_t)0 ? strtod_l(text.c_str(), nullptr, c_numbers) : std::strtod(text.c_str(), nullptr);
                out_of_range = errno == ERANGE;
                return value;
            }
        } // namespace

        double parseTimeLimit(const std::string &text)
        {
            const bool negative = !text.empty() && text[0] == '-';
            const std::string not_described = "\"" + text +
                                              "\" is not a number of seconds as run --help describes one (decimal digits, with a fraction and an exponent if "
                                              "wanted: 90, 2.5, 1e-3; 0: no limit)";
            if (!isDecimalNumber(negative ? text.substr(1) : text))
            {
                // Not a number as the help describes one; the words for numbers that are none
                // are named for what they are.
                bool out_of_range = false;
                double special = readNumber(text, out_of_range);
                const bool whole_word = text.find_first_not_of("-+abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos;
                if (whole_word && (std::isnan(special) || std::isinf(special)))
                    limitMilliseconds(special, text);
                throw std::invalid_argument(not_described);
            }
            bool out_of_range = false;
            double seconds = readNumber(text, out_of_range);
            // A sign is described only as what makes a limit negative.
            if (negative && seconds == 0 && !out_of_range)
                throw std::invalid_argument(not_described);
            if (out_of_range && std::isinf(seconds))
                throw std::invalid_argument(negative ? text + " is negative: a time limit is a number of seconds (0: no limit)"
                                                     : text + " is too large a number of seconds (0: no limit)");
            // One too small for a double is no "0": it asked for a limit.
            if (out_of_range && seconds == 0)
                seconds = negative ? -std::numeric_limits<double>::denorm_min() : std::numeric_limits<double>::denorm_min();
            limitMilliseconds(seconds, text);
            return seconds;
        }

        std::string formatTimeLimit(double seconds)
        {
            int64_t milliseconds = std::llround(std::clamp(seconds, 0.0, LONGEST_LIMIT_SECONDS) * 1000.0);
            std::string text = std::to_string(milliseconds / 1000);
            if (milliseconds % 1000 != 0)
            {
                char fraction[8];
                std::snprintf(fraction, sizeof(fraction), ".%03d", (int)(milliseconds % 1000));
                text += fraction;
                while (text.back() == '0')
                    text.pop_back();
            }
            return text;
        }

        namespace
        {
            // The context's user data that holds where a script waited when its limit came.
            constexpr asPWORD STOPPED_WHILE_WAITING = 0x7465737361727930;

            struct ScriptPosition
            {
                int line = 0;
                int column = 0;
                std::string section;
            };
        } // namespace

        void noteStopWhileWaiting()
        {
            asIScriptContext *ctx = asGetActiveContext();
            if (ctx == nullptr || !children::limitReached() || ctx->GetUserData(STOPPED_WHILE_WAITING) != nullptr)
                return;
            auto *where = new ScriptPosition;
            const char *section = nullptr;
            where->line = ctx->GetLineNumber(0, &where->column, &section);
            where->section = section != nullptr ? section : "";
            ctx->SetUserData(where, STOPPED_WHILE_WAITING);
        }

        namespace
        {
            // Describes where a stopped script stopped: at `waited` when a bound function noted
            // that it waited there, else where the context stands.
            ScriptFailure describeStop(asIScriptContext *ctx, const std::string &what, const ScriptPosition *waited)
            {
                ScriptFailure stop;
                stop.failed = true;
                stop.what = what;
                if (waited != nullptr)
                {
                    stop.line = waited->line;
                    stop.column = waited->column;
                    stop.section = waited->section;
                }
                else
                {
                    const char *section = nullptr;
                    stop.line = ctx->GetLineNumber(0, &stop.column, &section);
                    stop.section = section != nullptr ? section : "";
                }
                return stop;
            }

            void logStop(asIScriptContext *ctx, const ScriptFailure &stop)
            {
                logger->error("[AngelScript] %s (%d, %d) : ERR : Script %s", stop.section.c_str(), stop.line, stop.column, stop.what.c_str());
                logCallStack(ctx);
            }
        } // namespace

        bool runVoidMainFromModule(asIScriptEngine *engine, std::string module, double timeout_seconds, ScriptFailure *failure, const EndStuckRun &end_stuck_run)
        {
            const int64_t limit_milliseconds = limitMilliseconds(timeout_seconds, svformat("%g", timeout_seconds));
            asIScriptModule *mod = engine->GetModule(module.c_str(), asGM_ONLY_IF_EXISTS);
            asIScriptFunction *main_function = mod != nullptr ? mod->GetFunctionByDecl("void main()") : nullptr;
            if (main_function == nullptr)
            {
                logger->error("The script must have the function 'void main()'. Please add it and try again.");
                return false;
            }

            asIScriptContext *ctx = engine->CreateContext();
            ctx->Prepare(main_function);

            // The watchdog asks the engine to stop; the script ends at its next statement. A
            // program the script is waiting for would hold that statement back for as long as
            // it runs: the watchdog ends those too, with everything they started. A call into
            // the system holds it back as well, and nothing can end that call: a script still
            // inside one a grace later is given up for the run's owner to end.
            const std::string stopped = "stopped after the time limit of " + formatTimeLimit(timeout_seconds) + " s";
            std::mutex lock;
            std::condition_variable finished;
            bool done = false;
            bool timed_out = false;
            bool given_up = false;
            std::thread watchdog;
            if (limit_milliseconds > 0)
            {
                auto limit = std::chrono::milliseconds(limit_milliseconds);
                script::children::beginLimitedRun();
                watchdog = std::thread([&]() {
                    std::unique_lock<std::mutex> guard(lock);
                    if (finished.wait_for(guard, limit, [&]() { return done; }))
                        return;
                    timed_out = true;
                    ctx->Abort();
                    guard.unlock();
                    script::children::endAll();
                    guard.lock();
                    if (!end_stuck_run || finished.wait_for(guard, std::chrono::seconds(CALL_RETURN_GRACE_SECONDS), [&]() { return done; }))
                        return;
                    given_up = true;
                    guard.unlock();
                    // The script's thread is inside the call, and its context keeps the call's
                    // place and is not released: should the call return now, the thread only
                    // stops at the abort and then waits below for the end of the process.
                    const ScriptFailure stop =
                        describeStop(ctx, stopped + ", in a call that had not returned " + std::to_string(CALL_RETURN_GRACE_SECONDS) + " s later", nullptr);
                    // Saying so takes the log, which the call may hold itself: a write to an
                    // output nobody reads (a pager not scrolled on) holds it for as long as
                    // that lasts. It is said on a thread of its own, and the run ends a bound
                    // later, said or not.
                    std::thread([ctx, stop, end_stuck_run] {
                        logStop(ctx, stop);
                        end_stuck_run(stop, true);
                    }).detach();
                    std::this_thread::sleep_for(std::chrono::seconds(STOP_SAYING_BOUND_SECONDS));
                    end_stuck_run(stop, false);
                });
            }
            int result = ctx->Execute();
            {
                std::unique_lock<std::mutex> guard(lock);
                // Given up: the process is being ended.
                while (given_up)
                    finished.wait(guard);
                done = true;
            }
            finished.notify_all();
            if (watchdog.joinable())
            {
                watchdog.join();
                script::children::endLimitedRun();
            }

            ScriptFailure what;
            const std::unique_ptr<ScriptPosition> waited(static_cast<ScriptPosition *>(ctx->SetUserData(nullptr, STOPPED_WHILE_WAITING)));
            if (result == asEXECUTION_EXCEPTION)
            {
                what.failed = true;
                const char *section = nullptr;
                int col = 0;
                what.line = ctx->GetExceptionLineNumber(&col, &section);
                what.column = col;
                what.section = section != nullptr ? section : "";
                what.what = ctx->GetExceptionString() != nullptr ? ctx->GetExceptionString() : "";
                asIScriptFunction *function = ctx->GetExceptionFunction();
                logger->error("[AngelScript] %s (%d, %d) : ERR : Uncaught exception in %s", what.section.c_str(), what.line, col,
                              function != nullptr ? function->GetDeclaration() : "?");
                logCallStack(ctx);
                logger->error("An exception '%s' occurred. Please correct the code and try again.", what.what.c_str());
            }
            else if (result != asEXECUTION_FINISHED)
            {
                what = describeStop(ctx, timed_out ? stopped : "stopped (execution state " + std::to_string(result) + ")", timed_out ? waited.get() : nullptr);
                logStop(ctx, what);
            }
            ctx->Release();
            if (failure != nullptr)
                *failure = what;
            return true;
        }
    } // namespace script
} // namespace corvane
