#pragma once

// Building and running a script: the engine's message and exception callbacks, the module
// built from a file, its `void main()` run in a context, and the declaration file of the
// whole script interface for editors.

#include "scripting/bindings.h"

#include <functional>
#include <string>
#include <vector>

#ifdef AS_USE_NAMESPACE
namespace AngelScript
{
#endif
    class asIScriptContext;
    struct asSMessageInfo;
#ifdef AS_USE_NAMESPACE
}
using AngelScript::asIScriptContext;
using AngelScript::asSMessageInfo;
#endif

namespace corvane
{
    namespace script
    {
        // One message of the engine or the script builder.
        struct ScriptMessage
        {
            std::string type; // "error", "warn" or "info"
            std::string file; // the script section, as the script path was given
            int line = 0;
            int col = 0;
            std::string msg;
        };

        // The message callback's object. In lint mode messages are only collected; otherwise
        // they are logged too.
        struct Diagnostics
        {
            bool lint = false;
            std::vector<ScriptMessage> messages;
            int errors = 0;
        };

        // The lint document: {"file": script, "diags": [{"col", "file", "line", "msg",
        // "type"}, ...]} ("diags" only when there are messages), keys sorted, indented by 4,
        // invalid UTF-8 replaced so an editor can always read it.
        std::string lintDocument(const std::string &script, const Diagnostics &diagnostics);

        // Writes the declarations of everything registered on the engine: enumerations,
        // classes with their constructors, methods, properties and funcdefs, global
        // functions, global properties and typedefs, namespaced as registered. False (with
        // the reason logged, naming the file) when the file could not be written.
        bool GenerateScriptPredefined(const asIScriptEngine *engine, const std::string &path);

        // Builds `file` as the module `module`; the engine's messages tell what failed.
        bool buildModuleFromFile(asIScriptEngine *engine, std::string module, std::string file);

        // How `void main()` ended when it did not end normally: the message, and where.
        struct ScriptFailure
        {
            bool failed = false;
            std::string what;
            std::string section;
            int line = 0;
            int column = 0;
        };

        // A time limit as a number of seconds, 0 for none: decimal digits, with a fraction and
        // an exponent if wanted ("90", "2.5", "1e-3"), read whatever the locale. Limits are kept
        // to the millisecond. Throws std::invalid_argument, naming `text`, when it is written
        // otherwise (a sign other than "-", blanks, hexadecimal), not a finite number,
        // negative, longer than the longest limit (1000000000 s), or a positive one that
        // rounds to no millisecond.
        double parseTimeLimit(const std::string &text);
        // A limit as its messages name it: in seconds, to the millisecond kept, no exponent.
        std::string formatTimeLimit(double seconds);

        // How long a script stopped at its time limit, with its programs ended, has to come
        // back from the call it is in. A call into the system cannot be cut short (a read from
        // a named pipe nobody writes, a long reprojection): the script stops only once it
        // returns, which may be never.
        constexpr int CALL_RETURN_GRACE_SECONDS = 2;

        // How long a run given up in a call has to say so before it is ended without a word:
        // the log may be what holds the call (a write to an output nobody reads).
        constexpr int STOP_SAYING_BOUND_SECONDS = 2;

        // Ends the process for a run whose script did not come back from a call in time after
        // its limit (see runVoidMainFromModule), given the stop; saying so only with `say`
        // (without it the log is held). Never returns.
        using EndStuckRun = std::function<void(const ScriptFailure &stop, bool say)>;

        // Runs `void main()` of the module; false only when there is none. With a
        // `timeout_seconds` above 0 a script still running after that long is stopped (a
        // limit parseTimeLimit() would refuse is refused the same way). An uncaught exception
        // or a stop is logged with the script, line and column, and described in `failure`
        // (left empty when main returned). A stopped script that is still inside a call
        // CALL_RETURN_GRACE_SECONDS after its programs were ended is, with `end_stuck_run`,
        // logged the same way and handed to it on another thread, or handed to it without a
        // word STOP_SAYING_BOUND_SECONDS later should the log not take it; without
        // `end_stuck_run`, the run waits for the call to return.
        bool runVoidMainFromModule(asIScriptEngine *engine, std::string module, double timeout_seconds = 0, ScriptFailure *failure = nullptr,
                                   const EndStuckRun &end_stuck_run = nullptr);

        // Called on the script's thread by a bound function that waited for a program, once
        // it has ended: when the limit ended it, the script is stopped at the statement that
        // waited. The engine itself would only stop at the next one, and name that.
        void noteStopWhileWaiting();
    } // namespace script

    // The engine callbacks: messages go to the Diagnostics given as the object; an exception
    // thrown by a bound function becomes a catchable script exception carrying its what().
    void MessageCallback(const asSMessageInfo *msg, void *param);
    void TranslateException(asIScriptContext *ctx, void *param);
} // namespace corvane
