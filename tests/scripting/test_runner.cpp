// The run command: scripts that fail in each way end with the script and line named and a
// failing status; lint output and the declaration file as an editor reads them.

#include "scripting/runner.h"
#include "scripting_support.h"
#include "support/processes.h"
#include "support/timing.h"

#include <angelscript.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cctype>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <poll.h>
#include <pty.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace AngelScript;
using scripting_test::commandLine;
using scripting_test::killLeftOvers;
using scripting_test::processEnded;
using scripting_test::processesRunning;
using scripting_test::procText;
using scripting_test::runScript;
using scripting_test::ScriptFolder;
using scripting_test::sleeperSeconds;
using test_support::ProgramResult;

namespace
{
    const std::string tessary = TESSARY_CLI_BINARY;

    // The program in the folder's "scripts", as a user in that folder runs it.
    ProgramResult runProgram(const ScriptFolder &folder, std::vector<std::string> args, bool with_stderr = true)
    {
        args.insert(args.begin(), tessary);
        test_support::SpawnOptions options;
        options.capture_stderr = with_stderr;
        options.set_env = {{"HOME", folder.dir.path}};
        options.cwd = folder.scripts;
        return test_support::runProgramWith(args, options);
    }
} // namespace

TEST(ScriptRunner, FailuresNameTheScriptAndLineAndFail)
{
    struct Case
    {
        const char *script;
        std::vector<int> lines; // where the engine may stop (a loop may be stopped on either line)
        const char *what;
        double timeout;
    };
    const std::vector<Case> cases = {
        {"syntax_error.as", {4}, "Expected ',' or ';'", 0},
        {"runtime_exception.as", {4}, "type must be number, but is null", 0},
        {"null_handle.as", {4}, "Null pointer access", 0},
        {"out_of_range.as", {6}, "Sample (channel 0, x 0, y 3) is outside the image (4 x 3, 1 channels)", 0},
        {"endless_loop.as", {4, 5}, "stopped after the time limit of 0.3 s", 0.3},
        // Stopped while a program it waits for runs: there, not at the statement after it.
        {"waits_for_a_program.as", {3}, "stopped after the time limit of 0.3 s", 0.3},
        {"waits_for_a_shell.as", {4}, "stopped after the time limit of 0.3 s", 0.3},
    };
    ScriptFolder folder;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.script);
        const std::string path = folder.script(c.script);

        auto run = runScript(path, false, c.timeout);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.error.find(c.what), std::string::npos) << run.error;
        bool named = false;
        for (int line : c.lines)
            named = named || run.error.find(path + " line " + std::to_string(line) + ",") != std::string::npos;
        EXPECT_TRUE(named) << run.error;
        bool logged = false;
        for (int line : c.lines)
            logged = logged || run.log.find("[AngelScript] " + path + " (" + std::to_string(line) + ", ") != std::string::npos;
        EXPECT_TRUE(logged) << run.log;

        std::vector<std::string> args = {"run", c.script};
        if (c.timeout > 0)
            args.insert(args.end(), {"--timeout", "0.3"});
        ProgramResult program = runProgram(folder, args);
        EXPECT_EQ(program.status, 1) << program.output;
        EXPECT_NE(program.output.find(c.what), std::string::npos) << program.output;
        EXPECT_NE(program.output.find("Error running command : Script "), std::string::npos) << program.output;
        bool reported = false;
        for (int line : c.lines)
            reported = reported || program.output.find(path + " line " + std::to_string(line) + ",") != std::string::npos;
        EXPECT_TRUE(reported) << program.output;
    }

    // The uncaught exception is reported as the runner always did, then with its callers.
    auto run = runScript(folder.script("runtime_exception.as"));
    EXPECT_NE(run.log.find("An exception '[json.exception.type_error.302] type must be number, but is null' occurred. Please correct the code and try again."),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("(10, 5) : ERR : called from void main()"), std::string::npos) << run.log;
}

TEST(ScriptRunner, MissingMainAndMissingFile)
{
    ScriptFolder folder;
    auto run = runScript(folder.script("int_main.as"));
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.log.find("The script must have the function 'void main()'. Please add it and try again."), std::string::npos) << run.log;
    EXPECT_NE(run.error.find("has no function 'void main()'"), std::string::npos) << run.error;

    run = runScript(folder.script("no-such-script.as"));
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.log.find("Please correct the errors in the script and try again."), std::string::npos) << run.log;
    EXPECT_NE(run.error.find("Failed to open script file"), std::string::npos) << run.error;

    // What stands at the name is said, not read as an empty script.
    const std::string pipe = folder.work + "/pipe.as";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const auto &[path, kind] : std::vector<std::pair<std::string, std::string>>{{folder.work, "a folder"}, {pipe, "a named pipe"}, {"/dev/null", "a device"}})
    {
        run = runScript(path);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.error.find("Failed to open script file '" + path + "': it is " + kind + ", not a file"), std::string::npos) << run.error;
    }
    // As is why a name leads to no file, when it is not simply missing.
    const std::string loop = folder.work + "/loop.as";
    ASSERT_EQ(symlink("loop.as", loop.c_str()), 0);
    for (const auto &[path, reason] : std::vector<std::pair<std::string, std::string>>{{folder.script("int_main.as") + "/x.as", "Not a directory"},
                                                                                       {loop, "Too many levels of symbolic links"}})
    {
        run = runScript(path);
        EXPECT_FALSE(run.ok);
        EXPECT_NE(run.error.find("Failed to open script file '" + path + "': " + reason), std::string::npos) << run.error;
    }
    // So is one at an included name, found beside the script as every include is.
    const std::string included_pipe = folder.script("included_pipe.as");
    ASSERT_EQ(mkfifo(included_pipe.c_str(), 0600), 0);
    for (const auto &[include, kind] : std::vector<std::pair<std::string, std::string>>{{folder.work, "a folder"}, {"included_pipe.as", "a named pipe"}})
    {
        test_support::writeFile(folder.script("includes.as"), "#include \"check.as\"\n#include \"" + include + "\"\nvoid main() { done(); }\n");
        run = runScript(folder.script("includes.as"));
        EXPECT_FALSE(run.ok) << run.log;
        const std::string path = include[0] == '/' ? include : folder.script(include);
        EXPECT_NE(run.error.find("Failed to open script file '" + path + "': it is " + kind + ", not a file"), std::string::npos) << run.error;
    }
    // A colon in an included name is part of the name, not a drive: it too is found beside
    // the script, wherever the run started.
    test_support::writeFile(folder.script("pass 04:57.as"), "void fromThePass() {}\n");
    test_support::writeFile(folder.script("includes.as"), "#include \"check.as\"\n#include \"pass 04:57.as\"\nvoid main() { fromThePass(); done(); }\n");
    run = runScript(folder.script("includes.as"));
    EXPECT_TRUE(run.ok) << run.error << "\n" << run.log;

    ProgramResult program = runProgram(folder, {"run"});
    EXPECT_NE(program.status, 0);
    EXPECT_NE(program.output.find("script is required"), std::string::npos) << program.output;
}

TEST(ScriptRunner, LintPrintsEditorReadableJson)
{
    ScriptFolder folder;
    auto lint = [&](const std::string &script) { return runProgram(folder, {"run", "--lint", script}, false); };

    // A clean script: the file as given, nothing else.
    ProgramResult clean = lint("clean.as");
    EXPECT_EQ(clean.status, 0);
    EXPECT_EQ(clean.output, "{\n    \"file\": \"clean.as\"\n}\n");

    // Warnings are listed and main does not run.
    ProgramResult warned = runProgram(folder, {"run", "--lint", "warning.as"}, false);
    EXPECT_EQ(warned.status, 0);
    nlohmann::json document = nlohmann::json::parse(warned.output);
    EXPECT_EQ(warned.output, document.dump(4) + "\n") << "sorted keys, indented by four";
    ASSERT_TRUE(document["diags"].is_array());
    std::set<std::string> types;
    for (auto &d : document["diags"])
    {
        types.insert(d["type"].get<std::string>());
        EXPECT_EQ(d["file"], folder.script("warning.as"));
        EXPECT_GT(d["line"].get<int>(), 0);
        EXPECT_TRUE(d["col"].is_number_integer() && d["msg"].is_string());
    }
    EXPECT_EQ(types.count("warn"), 1u);
    EXPECT_EQ(types.count("error"), 0u);
    EXPECT_EQ(runProgram(folder, {"run", "--lint", "warning.as"}).output.find("ran "), std::string::npos) << "main ran in lint mode";

    // A script that does not build: the errors are printed all the same, and the status fails.
    ProgramResult broken = lint("syntax_error.as");
    EXPECT_EQ(broken.status, 1);
    document = nlohmann::json::parse(broken.output);
    bool has_error = false;
    for (auto &d : document["diags"])
        has_error = has_error || (d["type"] == "error" && d["line"] == 4);
    EXPECT_TRUE(has_error) << broken.output;

    ProgramResult missing = lint("missing.as");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(nlohmann::json::parse(missing.output)["diags"][0]["msg"].get<std::string>().find("Failed to open script file"), std::string::npos);

    // jq, which editors' tooling often is, reads every document too.
    for (const std::string &text : {clean.output, warned.output, broken.output})
    {
        test_support::writeFile(folder.work + "/lint.json", text);
        int status = -1;
        test_support::runCommand("jq -e .file " + test_support::shellQuote(folder.work + "/lint.json") + " > /dev/null", &status);
        EXPECT_EQ(status, 0) << text;
    }
}

namespace
{
    // Every line of a declaration file, checked against a fresh engine with the same bindings:
    // each declaration must be one the engine resolves, and each class must list all its methods.
    std::string checkDeclarations(const std::string &text)
    {
        asIScriptEngine *engine = asCreateScriptEngine();
        corvane::script::Diagnostics diagnostics;
        engine->SetMessageCallback(asFUNCTION(corvane::MessageCallback), &diagnostics, asCALL_CDECL);
        corvane::script::registerAll(engine);
        std::string problems;
        for (auto &m : diagnostics.messages)
            problems += "registration: " + m.msg + "\n";

        std::istringstream lines(text);
        std::string line, block_ns;
        asITypeInfo *cls = nullptr;
        size_t methods = 0;
        int functions = 0;
        while (std::getline(lines, line))
        {
            auto strip = [](std::string s) { return s.substr(0, s.rfind(';')); };
            if (line.rfind("namespace ", 0) == 0 && line.size() > 2 && line.substr(line.size() - 2) == " {")
                block_ns = line.substr(10, line.size() - 12);
            else if (line.rfind("namespace ", 0) == 0)
            {
                size_t open = line.find(" { "), close = line.rfind(" }");
                engine->SetDefaultNamespace(line.substr(10, open - 10).c_str());
                if (engine->GetGlobalFunctionByDecl(strip(line.substr(open + 3, close - open - 3)).c_str()) == nullptr)
                    problems += "unknown function: " + line + "\n";
                functions++;
            }
            else if (line.rfind("class ", 0) == 0)
            {
                std::string name = line.substr(6, line.find_first_of("<{") - 6);
                engine->SetDefaultNamespace(block_ns.c_str());
                cls = engine->GetTypeInfoByName(name.c_str());
                methods = 0;
                if (cls == nullptr)
                    problems += "unknown class: " + line + "\n";
            }
            else if (line == "}" && cls != nullptr)
            {
                if (methods != cls->GetMethodCount())
                    problems += std::string("class ") + cls->GetName() + " lists " + std::to_string(methods) + " of its " +
                                std::to_string(cls->GetMethodCount()) + " methods\n";
                cls = nullptr;
            }
            else if (line == "}")
                block_ns.clear();
            else if (!line.empty() && line[0] == '\t' && cls != nullptr)
            {
                std::string decl = strip(line.substr(1));
                std::string head = decl.substr(0, decl.find('('));
                bool constructor = head == cls->GetName() || head == std::string("~") + cls->GetName();
                if (decl.rfind("funcdef ", 0) == 0 || (constructor && (cls->GetFlags() & asOBJ_TEMPLATE)))
                    continue;
                if (constructor && (cls->GetFlags() & asOBJ_REF))
                {
                    std::string factory = std::string(cls->GetName()) + "@ f" + decl.substr(head.size());
                    if (cls->GetFactoryByDecl(factory.c_str()) == nullptr)
                        problems += "unknown factory: " + line + "\n";
                }
                else if (constructor)
                {
                    bool found = false;
                    for (asUINT b = 0; b < cls->GetBehaviourCount(); b++)
                        found = found || decl == cls->GetBehaviourByIndex(b, nullptr)->GetDeclaration(false, true, true);
                    if (!found)
                        problems += "unknown constructor: " + line + "\n";
                }
                else if (decl.find('(') != std::string::npos)
                {
                    methods++;
                    // A template's own type is written as "T[]", which only its instances resolve.
                    if ((cls->GetFlags() & asOBJ_TEMPLATE) == 0 && cls->GetMethodByDecl(decl.c_str()) == nullptr)
                        problems += "unknown method: " + line + "\n";
                }
                else
                {
                    bool found = false;
                    for (asUINT p = 0; p < cls->GetPropertyCount(); p++)
                        found = found || decl == cls->GetPropertyDeclaration(p, true);
                    if (!found)
                        problems += "unknown property: " + line + "\n";
                }
            }
            else if (!line.empty() && line.find('(') != std::string::npos && line.rfind("typedef", 0) != 0)
            {
                engine->SetDefaultNamespace("");
                if (engine->GetGlobalFunctionByDecl(strip(line).c_str()) == nullptr)
                    problems += "unknown function: " + line + "\n";
                functions++;
            }
        }
        if ((asUINT)functions != engine->GetGlobalFunctionCount())
            problems += "the file lists " + std::to_string(functions) + " of " + std::to_string(engine->GetGlobalFunctionCount()) + " functions\n";
        engine->ShutDownAndRelease();
        return problems;
    }
} // namespace

TEST(ScriptRunner, DeclarationFileMatchesAFreshEngine)
{
    ScriptFolder folder;
    // Written before the build, so a script that does not build still leaves it.
    ProgramResult program = runProgram(folder, {"run", "--predef", "syntax_error.as"});
    EXPECT_EQ(program.status, 1);
    const std::string written = test_support::readFile(folder.dir.path + "/as.predefined");
    ASSERT_FALSE(written.empty()) << program.output;
    EXPECT_EQ(checkDeclarations(written), "");

    // The namespaced functions each take one line.
    EXPECT_NE(written.find("\nnamespace logger { void info(const string&in); }\n"), std::string::npos);
    EXPECT_NE(written.find("\nnamespace image { void save_img(Image&inout, string, bool); }\n"), std::string::npos);
    EXPECT_NE(written.find("\nint exec(string[]@ argv);\n"), std::string::npos);
    for (const char *line : {"\nint exec(const string&in);\n", "\nint exec(const string&in, string&out);\n", "\tnlohmann::json@ opImplConv();\n",
                             "\nnamespace proj { image::Image@ reprojectImage(image::Image&inout, nlohmann::json&inout); }\n",
                             "\nnamespace proj { image::Image@ reprojectImage(image::Image&inout, Projection&inout); }\n"})
        EXPECT_NE(written.find(line), std::string::npos) << line;
    EXPECT_NE(written.find("namespace image {\nclass Image{\n\tImage();\n\tImage(int, uint64, uint64, int);\n"), std::string::npos);

    // The file is replaced whole: a link planted at its name leads nowhere it is written.
    test_support::writeFile(folder.dir.path + "/victim", "kept");
    std::filesystem::remove(folder.dir.path + "/as.predefined");
    std::filesystem::create_symlink("victim", folder.dir.path + "/as.predefined");
    program = runProgram(folder, {"run", "--predef", "clean.as"});
    EXPECT_EQ(program.status, 0) << program.output;
    EXPECT_EQ(test_support::readFile(folder.dir.path + "/victim"), "kept");
    EXPECT_FALSE(std::filesystem::is_symlink(folder.dir.path + "/as.predefined"));
    EXPECT_EQ(checkDeclarations(test_support::readFile(folder.dir.path + "/as.predefined")), "");

    // A declaration file that cannot be written fails the command, naming it; the script still runs.
    std::filesystem::create_directory(folder.dir.path + "/as.predefined.d");
    std::filesystem::remove(folder.dir.path + "/as.predefined");
    std::filesystem::create_directory(folder.dir.path + "/as.predefined");
    program = runProgram(folder, {"run", "--predef", "clean.as"});
    EXPECT_EQ(program.status, 1);
    EXPECT_NE(program.output.find("Declaration file: Could not "), std::string::npos) << program.output;
    EXPECT_NE(program.output.find("../as.predefined: Is a directory"), std::string::npos) << program.output;
    EXPECT_NE(program.output.find("[AngelScript] clean"), std::string::npos) << program.output;
}

TEST(ScriptRunner, HelpDocumentsProgramRuns)
{
    ScriptFolder folder;
    ProgramResult help = runProgram(folder, {"run", "--help"});
    EXPECT_EQ(help.status, 0);
    for (const char *part : {"--lint", "--predef", "--timeout", "int exec(array<string>@ argv)", "never through a shell",
                             "file without #! runs as a /bin/sh script, as execvp runs it", "int exec(const string &in command)",
                             "/bin/sh -c", "left running in the background", "Ctrl-C reaches them",
                             "no other process is ended", "Background programs are ended only then", "ends before its",
                             "interrupted (Ctrl-C, a signal), leaves them running", "Each of them gets SIGTERM, and SIGKILL 2 s later if it still runs",
                             "can finish its file", "decimal digits, with a fraction and an exponent if wanted", "(90, 2.5, 1e-3)",
                             "the longest limit is 1000000000 s", "should it end (killed, say), the", "exec fails saying so",
                             "(ulimit -x) is one below the run's", "marks its own programs lower again", "stays ignored in the run and its programs", "SIGCHLD handed ignored stays so in the programs",
                             "which a program waiting for its own (a shell's wait) needs unblocked", "a call that cannot be cut short",
                             "one it was writing stays as far as it got"})
        EXPECT_NE(help.output.find(part), std::string::npos) << part << "\n" << help.output;
}

// A time limit is a finite number of seconds, kept to the millisecond; one that is none is
// refused before the script runs, saying why, and a limit is named the way it was kept.
TEST(ScriptRunner, TimeLimitsAreNumbersOfSecondsNamedReadably)
{
    struct Case
    {
        const char *value;
        const char *script;
        int status;
        const char *said;
    };
    const std::vector<Case> cases = {
        {"nan", "clean.as", 105, "--timeout: nan is not a number of seconds (0: no limit)"},
        {"-NaN", "clean.as", 105, "--timeout: -NaN is not a number of seconds"},
        {"inf", "clean.as", 105, "--timeout: inf is not a finite number of seconds (0: no limit)"},
        {"-Infinity", "clean.as", 105, "--timeout: -Infinity is not a finite number of seconds"},
        {"1e400", "clean.as", 105, "--timeout: 1e400 is too large a number of seconds"},
        {"-1", "clean.as", 105, "--timeout: -1 is negative: a time limit is a number of seconds (0: no limit)"},
        {"2s", "clean.as", 105, "--timeout: \"2s\" is not a number of seconds"},
        {"", "clean.as", 105, "--timeout: \"\" is not a number of seconds"},
        // Blanks around a number are refused on either side.
        {" 2", "clean.as", 105, "--timeout: \" 2\" is not a number of seconds"},
        {"2 ", "clean.as", 105, "--timeout: \"2 \" is not a number of seconds"},
        // Not a limit of 0, which would be none: one too short to keep.
        {"1e-320", "clean.as", 105, "--timeout: 1e-320 s is shorter than a millisecond, the shortest time limit (0: no limit)"},
        {"1e-400", "clean.as", 105, "--timeout: 1e-400 s is shorter than a millisecond"},
        {"0.0004", "clean.as", 105, "--timeout: 0.0004 s is shorter than a millisecond"},
        // Only what the help describes (the rest of these in the table below).
        {"0x2", "clean.as", 105, "--timeout: \"0x2\" is not a number of seconds as run --help describes one (decimal digits, with a fraction and an exponent "
                                 "if wanted: 90, 2.5, 1e-3; 0: no limit)"},
        // Longer than the longest limit: refused, saying which that is, never cut short unsaid.
        {"1e300", "clean.as", 105, "--timeout: 1e300 s is longer than the longest time limit, 1000000000 s (0: no limit)"},
        {"0", "clean.as", 0, "[AngelScript] clean"},
        {"1000000000", "clean.as", 0, "[AngelScript] clean"},
        {"0.25", "endless_loop.as", 1, "stopped after the time limit of 0.25 s"},
        {"1e-3", "endless_loop.as", 1, "stopped after the time limit of 0.001 s"},
        {"0.0015", "endless_loop.as", 1, "stopped after the time limit of 0.002 s"},
    };
    ScriptFolder folder;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(std::string("--timeout ") + c.value);
        ProgramResult program = runProgram(folder, {"run", "--timeout", c.value, c.script});
        EXPECT_EQ(program.status, c.status) << program.output;
        EXPECT_NE(program.output.find(c.said), std::string::npos) << program.output;
        // No number of a length nobody reads (the largest double has 309 digits).
        size_t longest = 0, run = 0;
        for (char ch : program.output)
        {
            run = std::isdigit((unsigned char)ch) ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        EXPECT_LT(longest, 20u) << program.output;
        if (c.status == 105)
        {
            EXPECT_EQ(program.output.find("[AngelScript] clean"), std::string::npos) << "the script ran with a refused limit";
        }
    }

    // How a limit may be written, read as the command reads it.
    struct Written
    {
        const char *value;
        double seconds;     // when taken
        const char *refusal; // else the start of the reason
    };
    const std::vector<Written> written = {
        {"0x1p3", 0, "\"0x1p3\" is not a number of seconds as run --help describes one"},
        {"+2", 0, "\"+2\" is not a number of seconds as run --help describes one"},
        {"2,5", 0, "\"2,5\" is not a number of seconds as run --help describes one"},
        {"1e", 0, "\"1e\" is not a number of seconds as run --help describes one"},
        {"1e+", 0, "\"1e+\" is not a number of seconds as run --help describes one"},
        {".", 0, "\".\" is not a number of seconds as run --help describes one"},
        {"-", 0, "\"-\" is not a number of seconds as run --help describes one"},
        {"--1", 0, "\"--1\" is not a number of seconds as run --help describes one"},
        {"nan(1)", 0, "\"nan(1)\" is not a number of seconds as run --help describes one"},
        {"+inf", 0, "+inf is not a finite number of seconds"},
        {"1e10", 0, "1e10 s is longer than the longest time limit, 1000000000 s (0: no limit)"},
        {"1000000000.001", 0, "1000000000.001 s is longer than the longest time limit"},
        {"-1e400", 0, "-1e400 is negative"},
        {"2.", 2, nullptr},
        {".5e1", 5, nullptr},
        {"0012E+1", 120, nullptr},
        {"1E-3", 0.001, nullptr},
        {"-0", 0, "\"-0\" is not a number of seconds as run --help describes one"},
        {"-1e-400", 0, "-1e-400 is negative"},
    };
    for (const Written &w : written)
    {
        SCOPED_TRACE(std::string("--timeout ") + w.value);
        try
        {
            const double seconds = corvane::script::parseTimeLimit(w.value);
            EXPECT_EQ(w.refusal, nullptr) << "taken as " << seconds;
            EXPECT_DOUBLE_EQ(seconds, w.seconds);
        }
        catch (const std::invalid_argument &e)
        {
            ASSERT_NE(w.refusal, nullptr) << e.what();
            EXPECT_EQ(std::string(e.what()).rfind(w.refusal, 0), 0u) << e.what();
        }
    }

    // A limit given to the runner itself is held to the same bounds.
    auto run = runScript(folder.script("clean.as"), false, 1e10);
    EXPECT_NE(run.error.find("1e+10 s is longer than the longest time limit, 1000000000 s"), std::string::npos) << run.error;
    EXPECT_EQ(run.log.find("[AngelScript] clean"), std::string::npos) << run.log;
}

TEST(ScriptRunner, OnlyTheCommandLineProgramRunsScripts)
{
    for (bool is_gui : {false, true})
    {
        corvane::cli::CommandHandler front_end(is_gui);
        bool has_run = false;
        for (auto &handler : front_end.cmd_handlers)
            has_run = has_run || handler->cmd == "run";
        EXPECT_EQ(has_run, !is_gui) << (is_gui ? "graphical program" : "command-line program");
    }
}

namespace
{
    // The program run as in runProgram(), given up (and killed) when it has not ended after
    // `deadline_seconds`: a hang then fails the test instead of holding it up.
    struct BoundedRun
    {
        bool ended = false;
        ProgramResult result;
    };

    // `argv` started in the folder's "scripts", its standard output and error collected.
    test_support::Spawned startIn(const ScriptFolder &folder, const std::vector<std::string> &argv)
    {
        test_support::SpawnOptions options;
        options.capture_stderr = true;
        options.end_with_parent = true;
        options.set_env = {{"HOME", folder.dir.path}};
        options.cwd = folder.scripts;
        return test_support::spawn(argv, options);
    }

    // Reads what `child` writes into `output` until `said` is in it (true), its output closes,
    // or `deadline_seconds` have passed. Without `said`, until the output closes.
    bool readOutputUntil(test_support::Spawned &child, std::string &output, double deadline_seconds, const std::string &said = "")
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(deadline_seconds);
        while (child.out_fd >= 0 && (said.empty() || output.find(said) == std::string::npos))
        {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
            pollfd p{child.out_fd, POLLIN, 0};
            if (left <= 0 || poll(&p, 1, (int)left) <= 0)
                break;
            char buf[4096];
            ssize_t n = read(child.out_fd, buf, sizeof(buf));
            if (n <= 0)
            {
                close(child.out_fd);
                child.out_fd = -1;
                break;
            }
            output.append(buf, (size_t)n);
        }
        return !said.empty() && output.find(said) != std::string::npos;
    }

    BoundedRun finishWithDeadline(test_support::Spawned child, double deadline_seconds, std::string output_so_far = "")
    {
        BoundedRun run;
        run.result.output = std::move(output_so_far);
        // Until the output closes: whatever still holds it has not ended either.
        readOutputUntil(child, run.result.output, deadline_seconds);
        if (child.out_fd >= 0)
        {
            close(child.out_fd);
            kill(child.pid, SIGKILL);
        }
        int wstatus = 0;
        waitpid(child.pid, &wstatus, 0);
        run.ended = WIFEXITED(wstatus);
        run.result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
        return run;
    }

    BoundedRun runWithDeadline(const ScriptFolder &folder, std::vector<std::string> args, double deadline_seconds)
    {
        args.insert(args.begin(), tessary);
        return finishWithDeadline(startIn(folder, args), deadline_seconds);
    }
} // namespace

// A script waiting for a program is stopped at its limit together with that program and
// what the program started, whichever form of exec started it. Without that the run lasts as
// long as the program (here far longer than the deadline of the test).
TEST(ScriptRunner, TimeLimitEndsTheProgramsTheScriptStarted)
{
    struct Case
    {
        const char *name;
        const char *call; // PIDS is the file the shell writes its own and its child's pid to
    };
    const std::vector<Case> cases = {
        {"command line", R"(exec("sleep 300 & echo $$ $! > " + PIDS + "; wait");)"},
        {"command line with output", R"(string collected; exec("sleep 300 & echo $$ $! > " + PIDS + "; wait", collected);)"},
        {"argument vector", R"(exec({"sh", "-c", "sleep 300 & echo $$ $! > " + PIDS + "; wait"});)"},
        {"argument vector with output", R"(string collected; exec({"sh", "-c", "sleep 300 & echo $$ $! > " + PIDS + "; wait"}, collected);)"},
    };
    ScriptFolder folder;
    const std::string pids = folder.work + "/pids";
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(pids);
        test_support::writeFile(folder.script("waits.as"), std::string("#include \"paths.as\"\nconst string PIDS = WORK + \"/pids\";\nvoid main()\n{\n    ") +
                                                               c.call + "\n    logger::info(\"not reached\");\n}\n");
        BoundedRun run = runWithDeadline(folder, {"run", "--timeout", "2", "waits.as"}, 25);
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 1) << run.result.output;
        EXPECT_NE(run.result.output.find("stopped after the time limit of 2 s"), std::string::npos) << run.result.output;
        EXPECT_EQ(run.result.output.find("not reached"), std::string::npos) << run.result.output;

        // The shell names itself and its child unless the limit came before it got that far
        // (a machine that slow still shows the run ending with its programs).
        std::istringstream written(std::filesystem::exists(pids) ? test_support::readFile(pids) : "");
        pid_t shell = 0, sleeper = 0;
        if (!(written >> shell >> sleeper))
            continue;
        EXPECT_TRUE(processEnded(shell)) << shell;
        EXPECT_TRUE(processEnded(sleeper)) << sleeper;
        if (!processEnded(sleeper))
            kill(sleeper, SIGKILL);
    }

    // With a limit or without, a program stays in the caller's process group, where a
    // terminal's Ctrl-C reaches it and from which it may read the terminal.
    test_support::writeFile(folder.script("group.as"), "#include \"paths.as\"\nvoid main()\n{\n    exec(\"cut -d' ' -f5 /proc/$$/stat > \" + WORK + \"/group\");\n}\n");
    for (const std::vector<std::string> &args : {std::vector<std::string>{"run", "group.as"}, std::vector<std::string>{"run", "--timeout", "20", "group.as"}})
    {
        SCOPED_TRACE(args.size() > 2 ? "with a limit" : "without a limit");
        ProgramResult program = runProgram(folder, args);
        ASSERT_EQ(program.status, 0) << program.output;
        std::string group = test_support::readFile(folder.work + "/group");
        EXPECT_EQ(std::stol(group), (long)getpgrp()) << "the program was not in the process group of the run";
    }
}

// The limit also ends what the programs left running: a shell's background program, which
// outlives its shell and so its process group, and one that left for a session of its own.
TEST(ScriptRunner, TimeLimitEndsWhatTheProgramsLeftBehind)
{
    struct Case
    {
        const char *name;
        const char *calls; // SLEEPER is the number of seconds of the sleep that must not remain
    };
    // A sleeper writes elsewhere: one left behind would otherwise hold the output of the run
    // open, and the run would look unfinished.
    const std::vector<Case> cases = {
        {"background program of a shell that ended", R"(exec("sleep " + SLEEPER + " > /dev/null 2>&1 &"); while (true) {})"},
        {"background program, then a program waited for", R"(exec("sleep " + SLEEPER + " > /dev/null 2>&1 &"); exec({"sleep", "60"});)"},
        {"background program in a session of its own", R"(exec("setsid sleep " + SLEEPER + " > /dev/null 2>&1 &"); exec({"sleep", "60"});)"},
        {"background program holding the collected output", R"(string o; exec("sleep " + SLEEPER + " &", o); logger::info("collected");)"},
    };
    ScriptFolder folder;
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string seconds = sleeperSeconds((int)i);
        test_support::writeFile(folder.script("leaves.as"), "const string SLEEPER = \"" + seconds + "\";\nvoid main()\n{\n    " + c.calls + "\n}\n");
        BoundedRun run = runWithDeadline(folder, {"run", "--timeout", "2", "leaves.as"}, 25);
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 1) << run.result.output;
        EXPECT_NE(run.result.output.find("stopped after the time limit of 2 s"), std::string::npos) << run.result.output;
        const std::vector<pid_t> left = processesRunning({"sleep", seconds});
        EXPECT_TRUE(left.empty()) << "sleep " << seconds << " still runs after the run ended";
        killLeftOvers(left);
    }
}

// A call that cannot be cut short (here a read of a named pipe) holds a stopped script back
// from the statement where its limit would end it, for as long as the call takes, which may be
// for ever. The run ends all the same, soon after its limit, saying where the script was; the
// programs it started are ended and the file it finished stays.
TEST(ScriptRunner, TimeLimitEndsARunWhoseScriptIsStuckInACall)
{
    struct Case
    {
        const char *name;
        const char *written; // what a writer of the pipe writes, holding it open; none: no writer
    };
    const std::vector<Case> cases = {
        {"opening a named pipe nobody writes", nullptr},
        {"reading a named pipe whose writer holds it open", "{\"partial\": [1, "},
    };
    ScriptFolder folder;
    const std::string pipe = folder.work + "/pipe", kept = folder.work + "/kept.png";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        std::filesystem::remove(kept);
        const std::string seconds = sleeperSeconds(30 + (int)i);
        test_support::writeFile(folder.script("stuck.as"), "#include \"paths.as\"\nvoid main()\n{\n    exec(\"sleep " + seconds +
                                                                " > /dev/null 2>&1 &\");\n    image::Image kept(8, 4, 4, 3);\n"
                                                                "    image::save_img(kept, WORK + \"/kept.png\", false);\n"
                                                                "    nlohmann::json read = nlohmann::loadJsonFile(WORK + \"/pipe\");\n    logger::info(\"not reached\");\n}\n");
        // Opened for reading and writing, the pipe does not wait for a reader; nothing here reads.
        const int writer = c.written != nullptr ? open(pipe.c_str(), O_RDWR | O_CLOEXEC) : -1;
        if (c.written != nullptr)
            ASSERT_EQ(write(writer, c.written, std::strlen(c.written)), (ssize_t)std::strlen(c.written));
        BoundedRun run = runWithDeadline(folder, {"run", "--timeout", "2", "stuck.as"}, 25);
        if (writer >= 0)
            close(writer);
        const std::vector<pid_t> left = processesRunning({"sleep", seconds});
        killLeftOvers(left);
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 1) << run.result.output;
        EXPECT_NE(run.result.output.find("Error running command : Script " + folder.script("stuck.as") +
                                         " line 7, column 5: stopped after the time limit of 2 s, in a call that had not returned 2 s later"),
                  std::string::npos)
            << run.result.output;
        EXPECT_EQ(run.result.output.find("not reached"), std::string::npos) << run.result.output;
        EXPECT_TRUE(left.empty()) << "sleep " << seconds << " outlived the run";
        const std::string png = std::filesystem::exists(kept) ? test_support::readFile(kept) : "";
        EXPECT_EQ(png.rfind("\x89PNG", 0), 0u) << "the image the script saved is gone";
        EXPECT_NE(png.find("IEND"), std::string::npos) << "the image the script saved was cut short";
    }
}

// The log is a call as well: a script that writes more than its reader takes (a pager not
// scrolled on) waits in it, holding the log, and whatever would say where the limit stopped
// the script waits behind it. The run ends all the same, without a word more.
TEST(ScriptRunner, TimeLimitEndsARunWhoseOutputNobodyReads)
{
    ScriptFolder folder;
    test_support::writeFile(folder.script("chatty.as"),
                            "void main()\n{\n    for (uint i = 0;; i++)\n        logger::info(\"a line for a reader that reads nothing \" + i);\n}\n");
    test_support::Spawned child = startIn(folder, {tessary, "run", "--timeout", "2", "chatty.as"});
    // Its output is read by nobody until the run has ended.
    int wstatus = 0;
    const bool ended = test_support::waitUntil([&] { return waitpid(child.pid, &wstatus, WNOHANG) == child.pid; }, std::chrono::seconds(25));
    if (!ended)
    {
        kill(child.pid, SIGKILL);
        waitpid(child.pid, &wstatus, 0);
    }
    close(child.out_fd);
    ASSERT_TRUE(ended) << "still running at the deadline, held by its output";
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 1) << "wait status " << wstatus;
}

// The limit ends what the script's programs started and nothing else. A wrapper that starts a
// program and then gives its place to the run (exec in a shell, as an entry point does) leaves
// that program to the run as a child the script never started.
TEST(ScriptRunner, TimeLimitEndsOnlyWhatTheScriptStarted)
{
    ScriptFolder folder;
    const std::string own = sleeperSeconds(20);
    const std::string pid_file = folder.work + "/wrapper-sleep";
    test_support::writeFile(folder.script("loop.as"), "void main()\n{\n    exec(\"sleep " + own + " > /dev/null 2>&1 &\");\n    while (true) {}\n}\n");
    const std::string command = "sleep " + sleeperSeconds(21) + " > /dev/null 2>&1 & echo $! > " + test_support::shellQuote(pid_file) + "; exec " +
                                test_support::shellQuote(tessary) + " run --timeout 2 loop.as";
    BoundedRun run = finishWithDeadline(startIn(folder, {"/bin/sh", "-c", command}), 25);
    ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
    EXPECT_EQ(run.result.status, 1) << run.result.output;
    EXPECT_NE(run.result.output.find("stopped after the time limit of 2 s"), std::string::npos) << run.result.output;

    const pid_t wrappers = std::stoi(test_support::readFile(pid_file));
    EXPECT_FALSE(processEnded(wrappers)) << "the limit ended a program the wrapper had started before the run";
    kill(wrappers, SIGKILL);
    const std::vector<pid_t> left = processesRunning({"sleep", own});
    EXPECT_TRUE(left.empty()) << "the script's background program outlived the limit";
    killLeftOvers(left);
}

// A run whose limit on file locks is 0, soft and hard, has no mark to give its programs (the
// limit tells them by it): should the process that starts them end, what they leave running
// could not be told from other processes and would outlive the limit. The run says so as it
// starts its first program, instead of leaving that to be found out at the limit. A soft
// limit of 0 under a larger hard one still leaves a mark, and the usual limit one too.
TEST(ScriptRunner, ARunWithNoMarkForItsProgramsSaysSo)
{
    ScriptFolder folder;
    test_support::writeFile(folder.script("one.as"), "void main()\n{\n    exec({\"true\"});\n}\n");
    const std::string warning = "this run's limit on file locks is 0, soft and hard, and leaves no mark";
    struct Case
    {
        const char *name;
        const char *locks; // bash's own ulimit: sh may lack -x
        bool warned;
    };
    const Case cases[] = {
        {"no lock to spare", "ulimit -x 0", true},
        {"a soft limit of 0 under a larger hard one", "ulimit -S -x 0", false},
        {"the usual limit", "true", false},
    };
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string command = std::string(c.locks) + " && exec " + test_support::shellQuote(tessary) + " run --timeout 20 one.as";
        BoundedRun run = finishWithDeadline(startIn(folder, {"bash", "-c", command}), 25);
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 0) << run.result.output;
        EXPECT_EQ(run.result.output.find(warning) != std::string::npos, c.warned) << run.result.output;
    }
}

namespace
{
    struct Descendant
    {
        pid_t pid;
        char state; // 'Z' for a zombie
    };

    // Every process below `ancestor`, at any depth.
    std::vector<Descendant> descendantsOf(pid_t ancestor)
    {
        std::multimap<pid_t, Descendant> by_parent;
        for (const auto &entry : std::filesystem::directory_iterator("/proc"))
        {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string line = procText(entry.path() / "stat");
            if (line.rfind(')') == std::string::npos)
                continue;
            std::istringstream after(line.substr(line.rfind(')') + 1));
            char state = 0;
            pid_t parent = 0;
            if (after >> state >> parent)
                by_parent.emplace(parent, Descendant{(pid_t)std::stoi(name), state});
        }
        std::vector<Descendant> below;
        std::vector<pid_t> parents = {ancestor};
        while (!parents.empty())
        {
            auto [first, last] = by_parent.equal_range(parents.back());
            parents.pop_back();
            for (auto it = first; it != last; ++it)
            {
                parents.push_back(it->second.pid);
                below.push_back(it->second);
            }
        }
        return below;
    }

    // How many processes below `ancestor` are zombies, and how many of them run `argv`.
    struct Below
    {
        int zombies = 0;
        int running = 0;
    };

    Below processesBelow(pid_t ancestor, const std::vector<std::string> &argv)
    {
        const std::string wanted = commandLine(argv);
        Below below;
        for (const Descendant &d : descendantsOf(ancestor))
        {
            if (d.state == 'Z')
                below.zombies++;
            else
                below.running += procText("/proc/" + std::to_string(d.pid) + "/cmdline") == wanted ? 1 : 0;
        }
        return below;
    }

    // The descriptors a process holds.
    int descriptorsOf(pid_t pid)
    {
        int count = 0;
        DIR *fds = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
        if (fds == nullptr)
            return -1;
        while (dirent *entry = readdir(fds))
            count += entry->d_name[0] != '.' ? 1 : 0;
        closedir(fds);
        return count;
    }
} // namespace

// Under a limit, what the programs leave behind is reaped as it ends, while the script still
// runs: each one otherwise stays a zombie until the run ends, and a long run's zombies use up
// the user's processes until no program can start.
TEST(ScriptRunner, TimeLimitedRunsReapWhatTheProgramsLeftBehind)
{
    ScriptFolder folder;
    const std::string fifo = folder.work + "/go";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // A hundredth of a second, and a sleep no other test starts: 120 of them, three from each
    // shell, so that the run stays short on a loaded machine.
    const std::string seconds = "0.01" + std::to_string(getpid());
    const std::string three = "sleep " + seconds + " & sleep " + seconds + " & sleep " + seconds + " &";
    test_support::writeFile(folder.script("many.as"), "void main()\n{\n    for (int i = 0; i < 40; i++)\n        exec(\"" + three +
                                                          "\");\n    exec({\"cat\", \"" + fifo + "\"});\n}\n");
    test_support::Spawned child = startIn(folder, {tessary, "run", "--timeout", "100", "many.as"});
    ASSERT_GT(child.pid, 0);

    // The script has made its calls once it reads the pipe: from then on a writer may open it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(24);
    int writer = -1;
    while ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && std::chrono::steady_clock::now() < deadline &&
           waitpid(child.pid, nullptr, WNOHANG) == 0)
        poll(nullptr, 0, 10);
    ASSERT_GE(writer, 0) << "the script never got to its last call";

    // Every background program ends a hundredth of a second after it started; the run must
    // not keep them as zombies.
    Below below = processesBelow(child.pid, {"sleep", seconds});
    while ((below.running > 0 || below.zombies > 2) && std::chrono::steady_clock::now() < deadline)
    {
        poll(nullptr, 0, 10);
        below = processesBelow(child.pid, {"sleep", seconds});
    }
    EXPECT_EQ(below.running, 0);
    EXPECT_LE(below.zombies, 2) << "zombies below the run while its script waits";

    close(writer);
    BoundedRun run = finishWithDeadline(child, 25);
    ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
    EXPECT_EQ(run.result.status, 0) << run.result.output;
    EXPECT_EQ(run.result.output.find("Cannot fork"), std::string::npos) << run.result.output;
}

// Under a limit, a background program costs the run what it costs without one: no process
// and no descriptor of the run's stays behind for each one, so a limited run meets the
// system's limits on open files and processes no sooner than an unlimited one.
TEST(ScriptRunner, TimeLimitedRunsCostNothingMoreForEachBackgroundProgram)
{
    const int programs = 40;
    struct Cost
    {
        int descriptors = -1;     // of the run
        int other_processes = -1; // below the run, besides the script's programs
        int most_descriptors_of_another = 0;
    };
    ScriptFolder folder;
    auto measure = [&](bool limited) {
        SCOPED_TRACE(limited ? "with a limit" : "without a limit");
        Cost cost;
        const std::string seconds = sleeperSeconds(limited ? 30 : 31);
        const std::string fifo = folder.work + (limited ? "/go-limited" : "/go");
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        test_support::writeFile(folder.script("many.as"), "void main()\n{\n    for (int i = 0; i < " + std::to_string(programs) + "; i++)\n        exec(\"sleep " +
                                                              seconds + " > /dev/null 2>&1 &\");\n    exec({\"cat\", \"" + fifo + "\"});\n}\n");
        std::vector<std::string> args = {tessary, "run", "many.as"};
        if (limited)
            args.insert(args.begin() + 2, {"--timeout", "100"});
        test_support::Spawned child = startIn(folder, args);
        EXPECT_GT(child.pid, 0);

        // Measured once the script waits in its last call and every background program runs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int writer = -1;
        while (std::chrono::steady_clock::now() < deadline && waitpid(child.pid, nullptr, WNOHANG) == 0 &&
               (writer < 0 || processesRunning({"sleep", seconds}).size() < (size_t)programs))
        {
            if (writer < 0)
                writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            poll(nullptr, 0, 10);
        }
        const bool measured = writer >= 0 && processesRunning({"sleep", seconds}).size() == (size_t)programs;
        EXPECT_TRUE(measured) << "the script never got to its last call with all its programs running";
        if (measured)
        {
            cost.descriptors = descriptorsOf(child.pid);
            cost.other_processes = 0;
            const std::string sleeper = commandLine({"sleep", seconds}), waited = commandLine({"cat", fifo});
            for (const Descendant &d : descendantsOf(child.pid))
            {
                const std::string line = procText("/proc/" + std::to_string(d.pid) + "/cmdline");
                if (d.state == 'Z' || line == sleeper || line == waited)
                    continue;
                cost.other_processes++;
                cost.most_descriptors_of_another = std::max(cost.most_descriptors_of_another, descriptorsOf(d.pid));
            }
        }
        if (writer >= 0)
            close(writer);
        BoundedRun run = finishWithDeadline(child, 25);
        EXPECT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 0) << run.result.output;
        killLeftOvers(processesRunning({"sleep", seconds}));
        return cost;
    };
    const Cost without = measure(false);
    const Cost with = measure(true);
    ASSERT_GE(without.descriptors, 0);
    ASSERT_GE(with.descriptors, 0);
    // The limit may take one process of its own, holding what the run was given for its
    // programs and a few descriptors of its own, and one descriptor of the run to reach it; a
    // background task of the run (an update download) may hold a descriptor or two for a
    // moment in either run.
    EXPECT_LE(with.descriptors, without.descriptors + 3) << "without a limit " << without.descriptors << ", with one " << with.descriptors;
    EXPECT_LE(with.other_processes, without.other_processes + 1) << "without a limit " << without.other_processes << ", with one " << with.other_processes;
    EXPECT_LE(with.most_descriptors_of_another, without.descriptors + 3) << "the run holds " << without.descriptors;
}

// A program gets what it would get from the run without a limit: its arguments as they are,
// the run's environment, working directory and standard input, and the descriptors the run
// was given for its programs (a shell's redirection, here descriptor 3).
TEST(ScriptRunner, ProgramsGetTheRunsEnvironmentLimitedOrNot)
{
    ScriptFolder folder;
    test_support::writeFile(folder.work + "/input", "from the standard input\n");
    test_support::writeFile(folder.script("given.as"), "void main()\n{\n    exec(\"cat >&3; pwd >&3; echo \\\"$GIVEN\\\" >&3\");\n"
                                                       "    exec({\"sh\", \"-c\", \"echo \\\"$1\\\" >&3\", \"sh\", \"two  spaces $HOME\"});\n}\n");
    for (bool limited : {false, true})
    {
        SCOPED_TRACE(limited ? "with a limit" : "without a limit");
        const std::string out = folder.work + (limited ? "/limited" : "/unlimited");
        const std::string command = "GIVEN='a given value' exec " + test_support::shellQuote(tessary) + " run " + (limited ? "--timeout 20 " : "") + "given.as 3> " +
                                    test_support::shellQuote(out) + " < " + test_support::shellQuote(folder.work + "/input");
        BoundedRun run = finishWithDeadline(startIn(folder, {"/bin/sh", "-c", command}), 25);
        ASSERT_TRUE(run.ended) << run.result.output;
        EXPECT_EQ(run.result.status, 0) << run.result.output;
        EXPECT_EQ(test_support::readFile(out), "from the standard input\n" + folder.scripts + "\na given value\ntwo  spaces $HOME\n");
    }
}

// What the run opened itself and may not close on exec (a download's socket) is not its
// programs': one left running in the background would hold it long after the run closed it.
TEST(ScriptRunner, ProgramsGetNoneOfTheRunsOwnDescriptors)
{
    ScriptFolder folder;
    // Opened after start-up, not to be closed on exec, at a number nothing else takes.
    const int own = fcntl(open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 60);
    ASSERT_GE(own, 60);
    for (bool limited : {false, true})
    {
        SCOPED_TRACE(limited ? "with a limit" : "without a limit");
        const std::string listed = folder.work + (limited ? "/limited" : "/unlimited");
        test_support::writeFile(folder.script("fds.as"), "void main()\n{\n    exec(\"ls /proc/$$/fd > " + listed + "\");\n}\n");
        auto run = runScript(folder.script("fds.as"), false, limited ? 20 : 0);
        ASSERT_TRUE(run.ok) << run.error;
        std::set<std::string> descriptors;
        std::istringstream lines(test_support::readFile(listed));
        for (std::string line; std::getline(lines, line);)
            descriptors.insert(line);
        EXPECT_EQ(descriptors.count("1"), 1u) << test_support::readFile(listed);
        EXPECT_EQ(descriptors.count(std::to_string(own)), 0u) << test_support::readFile(listed);
    }
    close(own);
}

// A script that ends before its limit leaves what its programs left running in the background,
// as a shell does: a script may start a daemon on purpose.
TEST(ScriptRunner, TimeLimitLeavesTheBackgroundProgramsOfAScriptThatEnded)
{
    ScriptFolder folder;
    const std::string seconds = sleeperSeconds(22);
    test_support::writeFile(folder.script("daemon.as"), "void main()\n{\n    exec(\"sleep " + seconds + " > /dev/null 2>&1 &\");\n}\n");
    BoundedRun run = runWithDeadline(folder, {"run", "--timeout", "20", "daemon.as"}, 25);
    ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
    EXPECT_EQ(run.result.status, 0) << run.result.output;
    const std::vector<pid_t> left = processesRunning({"sleep", seconds});
    EXPECT_EQ(left.size(), 1u) << "the background program did not outlive the script";
    killLeftOvers(left);
}

// The keeper of a limited run, killed or stopped while exec waits for its program: the run
// says so, and neither the program nor the run outlives the limit (for the stopped keeper, a
// bounded wait for it after the limit). The killed keeper's exec fails saying the keeper ended,
// not with the keeper's status taken for the program's.
TEST(ScriptRunner, ALostKeeperNeitherHidesNorKeepsItsProgram)
{
    struct Case
    {
        const char *name;
        int signal;
        const char *timeout;
        std::vector<std::string> said;
    };
    const std::vector<Case> cases = {
        {"killed", SIGKILL, "20",
         {"a child of this run) ended: killed by SIGKILL. The run follows what it started",
          "Could not wait for sleep: the process that starts the script's programs under its time limit ended: killed by SIGKILL"}},
        // The limit may come before the keeper is stopped on a slow machine: the run ends
        // either way, so only that is asked.
        {"stopped", SIGSTOP, "3", {"stopped after the time limit of 3 s"}},
    };
    ScriptFolder folder;
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string seconds = "30.5" + std::to_string(getpid()) + std::to_string(i);
        test_support::writeFile(folder.script("waits.as"), "void main()\n{\n    exec({\"sleep\", \"" + seconds + "\"});\n    logger::info(\"not reached\");\n}\n");
        test_support::Spawned child = startIn(folder, {tessary, "run", "--timeout", c.timeout, "waits.as"});
        ASSERT_GT(child.pid, 0);
        pid_t keeper = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto runs = [&] {
            siginfo_t info{};
            return waitid(P_PID, (id_t)child.pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
        };
        while (keeper == 0 && std::chrono::steady_clock::now() < deadline && runs())
        {
            for (pid_t sleeper : processesRunning({"sleep", seconds}))
                if (scripting_test::processState(scripting_test::processState(sleeper).parent).parent == child.pid)
                    keeper = scripting_test::processState(sleeper).parent;
            if (keeper == 0)
                poll(nullptr, 0, 5);
        }
        if (keeper > 0)
            kill(keeper, c.signal);
        BoundedRun run = finishWithDeadline(child, 25);
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        if (c.signal == SIGKILL)
        {
            ASSERT_GT(keeper, 0) << "the program never ran under the run's keeper:\n" << run.result.output;
        }
        EXPECT_EQ(run.result.status, 1) << run.result.output;
        for (const std::string &part : c.said)
            EXPECT_NE(run.result.output.find(part), std::string::npos) << part << "\n" << run.result.output;
        EXPECT_EQ(run.result.output.find("not reached"), std::string::npos) << run.result.output;
        const std::vector<pid_t> left = processesRunning({"sleep", seconds});
        EXPECT_TRUE(left.empty()) << "the program outlived the run";
        killLeftOvers(left);
    }
}

namespace
{
    // Shell commands that wait until the keeper ($PPID of the program it started) waits in poll
    // for the next request, so after it told the run what it did: it sleeps there, and where the
    // kernel names wait channels, the channel says poll (once its program runs, the keeper has
    // nothing else to sleep on before its report).
    const std::string AWAIT_KEEPER_WAITING =
        "until [ $(cut -d' ' -f3 /proc/$PPID/stat) = S ] && case $(cat /proc/$PPID/wchan) in *poll*|[!a-z]*) true;; *) false;; esac; do sleep 0.005; done; ";

    // Runs a script whose programs' keeper is killed while it runs, under a limit (the keeper
    // exists only under one) far beyond the test's waits: the run says how the keeper ended,
    // then ends on its own, and the script's checks pass. Each is waited for from the one
    // before, however late a loaded machine started the run or got its program to the kill;
    // a run that misses the loss waits for the program and never gets there.
    void expectPassesAfterItsKeeperIsKilled(const ScriptFolder &folder, const std::string &script)
    {
        const std::string loss_said = "a child of this run) ended: killed by SIGKILL";
        test_support::Spawned child = startIn(folder, {tessary, "run", "--timeout", "100", script});
        std::string output;
        const bool said = readOutputUntil(child, output, 25, loss_said);
        BoundedRun run = finishWithDeadline(child, said ? 25 : 0, output);
        EXPECT_TRUE(said) << "the keeper's end was not said:\n" << run.result.output;
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 0) << run.result.output;
        EXPECT_NE(run.result.output.find("[AngelScript] DONE"), std::string::npos) << run.result.output;
        EXPECT_EQ(run.result.output.find("[AngelScript] FAIL"), std::string::npos) << run.result.output;
    }
} // namespace

// A keeper killed by the program it started, with each form of exec: the exec fails at once
// saying the keeper ended, and its program is ended, rather than waiting for the program to end
// by itself (or for the limit) because its output was being collected when the keeper went.
// The program kills its keeper once the keeper told the run that the program started (the exec
// fails either way).
TEST(ScriptRunner, AKeeperLostWhileExecCollectsOutputIsSaidAtOnce)
{
    const std::string seconds = sleeperSeconds(23);
    const std::string program = AWAIT_KEEPER_WAITING + "kill -9 $PPID; echo before; exec sleep " + seconds;
    struct Case
    {
        const char *name;
        std::string call;
    };
    const std::vector<Case> cases = {
        {"command line", "exec(\"" + program + "\");"},
        {"command line with output", "exec(\"" + program + "\", collected);"},
        {"argument vector", "exec({\"sh\", \"-c\", \"" + program + "\"});"},
        {"argument vector with output", "exec({\"sh\", \"-c\", \"" + program + "\"}, collected);"},
    };
    ScriptFolder folder;
    for (const Case &c : cases)
    {
        SCOPED_TRACE(c.name);
        test_support::writeFile(folder.script("lost.as"), "#include \"check.as\"\nvoid main()\n{\n    string collected;\n    try\n    {\n        " + c.call +
                                                              "\n        fail(\"exec returned\");\n    }\n    catch\n    {\n"
                                                              "        expectError(\"the process that starts the script's programs under its time limit ended: killed by SIGKILL\", \"exec\");\n"
                                                              "    }\n    done();\n}\n");
        // Without the loss seen, the limit would stop the script before its end.
        ASSERT_NO_FATAL_FAILURE(expectPassesAfterItsKeeperIsKilled(folder, "lost.as"));
        const std::vector<pid_t> left = processesRunning({"sleep", seconds});
        EXPECT_TRUE(left.empty()) << "the program outlived its exec";
        killLeftOvers(left);
    }

    // A program whose end the keeper told before it was lost has its status, and what it left
    // running still writes into its output: the exec gives both, as without the loss. The
    // background part kills the keeper once the keeper has reaped the program (its id is gone)
    // and waits again, and writes its part once the keeper has ended.
    test_support::writeFile(folder.script("told.as"),
                            "#include \"check.as\"\nvoid main()\n{\n    string collected;\n"
                            "    int status = exec(\"echo before; (while kill -0 $$ 2>/dev/null; do sleep 0.005; done; " + AWAIT_KEEPER_WAITING +
                                "kill -9 $PPID; while grep -qs '^State:.*[^Z] (' /proc/$PPID/status; do sleep 0.005; done; echo after) &\", collected);\n"
                            "    check(status == 0, \"status \" + status);\n    check(collected == \"before\\nafter\\n\", \"output \" + collected);\n"
                            "    done();\n}\n");
    expectPassesAfterItsKeeperIsKilled(folder, "told.as");
}

namespace
{
    // The program run as a user at a terminal runs it: on a pseudo-terminal whose session it
    // leads, so that its process group is the terminal's foreground group.
    class TerminalRun
    {
    public:
        TerminalRun(const ScriptFolder &folder, std::vector<std::string> args)
        {
            args.insert(args.begin(), tessary);
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            // Prepared before the fork: the child of a threaded program may only exec.
            std::vector<std::string> environment = {"HOME=" + folder.dir.path};
            for (char **e = environ; *e != nullptr; e++)
                if (std::string(*e).rfind("HOME=", 0) != 0)
                    environment.push_back(*e);
            std::vector<char *> envp;
            for (auto &e : environment)
                envp.push_back(e.data());
            envp.push_back(nullptr);
            const std::string cwd = folder.scripts;
            pid = forkpty(&master, nullptr, nullptr, nullptr);
            if (pid == 0)
            {
                // As a shell starts a foreground job: the terminal's signals with their usual effect.
                sigset_t none;
                sigemptyset(&none);
                sigprocmask(SIG_SETMASK, &none, nullptr);
                signal(SIGINT, SIG_DFL);
                signal(SIGTTIN, SIG_DFL);
                if (chdir(cwd.c_str()) == 0)
                    execve(argv[0], argv.data(), envp.data());
                _exit(127);
            }
        }

        ~TerminalRun()
        {
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
            if (master >= 0)
                close(master);
        }

        bool started() const { return pid > 0 && master >= 0; }

        // What the user types.
        void type(const std::string &keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), (ssize_t)keys.size()); }

        // Takes what the terminal shows until `condition` holds; false when it did not within
        // `timeout_ms`.
        bool waitFor(const std::function<bool()> &condition, int timeout_ms)
        {
            const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
            while (!condition())
            {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
                if (left <= 0)
                    return false;
                pollfd p{master, POLLIN, 0};
                if (poll(&p, 1, (int)std::min<long>(left, 10)) > 0)
                {
                    char buf[4096];
                    ssize_t n = read(master, buf, sizeof(buf));
                    if (n > 0)
                        shown.append(buf, (size_t)n);
                    else
                        std::this_thread::sleep_for(std::chrono::milliseconds(10)); // the terminal has no user left
                }
            }
            return true;
        }

        // Waits for the program's end; false when it had not ended within `timeout_ms`.
        bool waitForEnd(int timeout_ms)
        {
            return waitFor(
                [&] {
                    if (pid > 0 && waitpid(pid, &wait_status, WNOHANG) == pid)
                        pid = -1;
                    return pid < 0;
                },
                timeout_ms);
        }

        // Where the program is, for a failure to name: its state and signals, and what each of
        // its threads waits in.
        std::string whereItIs() const
        {
            if (pid <= 0)
                return "ended";
            const std::string dir = "/proc/" + std::to_string(pid);
            std::string where;
            std::istringstream status(procText(dir + "/status"));
            for (std::string line; std::getline(status, line);)
                if (line.rfind("State:", 0) == 0 || line.rfind("Sig", 0) == 0 || line.rfind("ShdPnd:", 0) == 0 || line.rfind("Threads:", 0) == 0)
                    where += line + "\n";
            std::error_code ignored;
            for (const auto &task : std::filesystem::directory_iterator(dir + "/task", ignored))
            {
                const std::string stat = procText(task.path().string() + "/stat");
                where += "thread " + task.path().filename().string() + ": " + stat.substr(0, std::min<size_t>(stat.size(), 64)) + " waits in " +
                         procText(task.path().string() + "/wchan") + "\n";
            }
            return where;
        }

        int wait_status = 0;
        std::string shown; // everything the terminal showed

    private:
        pid_t pid = -1;
        int master = -1;
    };
} // namespace

// A limited run at a terminal: the terminal's Ctrl-C ends the program the script waits for,
// and a program that reads the terminal gets what the user types instead of being stopped
// as a background job until the limit.
TEST(ScriptRunner, TimeLimitedProgramsBelongToTheTerminal)
{
    ScriptFolder folder;
    {
        SCOPED_TRACE("Ctrl-C");
        // The interrupted run leaves what its programs left in the background, as a shell does.
        // (Here the run leads the terminal's session, so the terminal hangs up on the
        // background program when the run ends: that one is the terminal's, and nohup keeps it.)
        const std::string seconds = sleeperSeconds(9), background = sleeperSeconds(10);
        test_support::writeFile(folder.script("waits.as"), "void main()\n{\n    exec(\"nohup sleep " + background + " > /dev/null 2>&1 &\");\n    exec({\"sleep\", \"" +
                                                               seconds + "\"});\n}\n");
        TerminalRun terminal(folder, {"run", "--timeout", "20", "waits.as"});
        ASSERT_TRUE(terminal.started());
        ASSERT_TRUE(terminal.waitFor([&] { return !processesRunning({"sleep", seconds}).empty() && !processesRunning({"sleep", background}).empty(); },
                                     20000))
            << terminal.shown;
        terminal.type("\x03");
        // Ended by the signal, as the run sets no handler of its own for it: neither its end
        // nor what it does on the way is left to a handler that code it called put there.
        const bool ended = terminal.waitForEnd(20000);
        EXPECT_TRUE(ended) << terminal.whereItIs() << terminal.shown;
        if (ended)
            EXPECT_TRUE(WIFSIGNALED(terminal.wait_status) && WTERMSIG(terminal.wait_status) == SIGINT) << terminal.wait_status << "\n" << terminal.shown;
        EXPECT_TRUE(terminal.waitFor([&] { return processesRunning({"sleep", seconds}).empty(); }, 10000)) << "Ctrl-C did not reach the program";
        EXPECT_EQ(processesRunning({"sleep", background}).size(), 1u) << "the interrupted run ended its background program";
        killLeftOvers(processesRunning({"sleep", seconds}));
        killLeftOvers(processesRunning({"sleep", background}));
    }
    {
        SCOPED_TRACE("reading the terminal");
        test_support::writeFile(folder.script("reads.as"),
                                "#include \"paths.as\"\nvoid main()\n{\n    exec(\"head -n 1 > \" + WORK + \"/typed\");\n    logger::info(\"read it\");\n}\n");
        TerminalRun terminal(folder, {"run", "--timeout", "20", "reads.as"});
        ASSERT_TRUE(terminal.started());
        terminal.type("typed at the terminal\n");
        ASSERT_TRUE(terminal.waitForEnd(25000)) << terminal.shown;
        EXPECT_TRUE(WIFEXITED(terminal.wait_status) && WEXITSTATUS(terminal.wait_status) == 0) << terminal.shown;
        EXPECT_EQ(test_support::readFile(folder.work + "/typed"), "typed at the terminal\n") << terminal.shown;
    }
}

namespace
{
    // The signals /proc/<pid>/status names in `field` (SigIgn, SigCgt, SigBlk), as a mask with bit n-1
    // for signal n: those of the system only, not the C library's own (32 and 33).
    uint64_t signalsIn(pid_t pid, const std::string &field)
    {
        const std::string status = procText("/proc/" + std::to_string(pid) + "/status");
        const size_t at = status.find("\n" + field + ":");
        if (at == std::string::npos)
            return ~0ull;
        return std::stoull(status.substr(at + field.size() + 2), nullptr, 16) & 0x7fffffffull;
    }

    uint64_t signalBit(int sig) { return 1ull << (sig - 1); }

    // A text that names the signals of `mask`.
    std::string signalNames(uint64_t mask)
    {
        std::string names;
        for (int sig = 1; sig <= 64; sig++)
            if ((mask & signalBit(sig)) != 0)
                names += std::string(names.empty() ? "" : " ") + (sigabbrev_np(sig) != nullptr ? sigabbrev_np(sig) : std::to_string(sig).c_str());
        return "{" + names + "}";
    }

    // What the file at `path` holds once it is there (empty when it did not come).
    std::string fileWhenWritten(const std::string &path)
    {
        test_support::waitUntil([&] { return std::filesystem::exists(path); });
        return std::filesystem::exists(path) ? test_support::readFile(path) : "";
    }

    // Runs the cases of the test below, with a limit or without.
    void expectProgramsStartWithTheSignalsTheRunWasHanded(bool limited)
    {
        // What this test program itself hands on (it may run under nohup, say).
        const uint64_t ours = signalsIn(getpid(), "SigIgn");
        const uint64_t from_outside = signalBit(SIGHUP) | signalBit(SIGINT) | signalBit(SIGQUIT) | signalBit(SIGUSR1) | signalBit(SIGUSR2) | signalBit(SIGPIPE) |
                                      signalBit(SIGALRM) | signalBit(SIGTERM) | signalBit(SIGXCPU) | signalBit(SIGXFSZ);
        struct Case
        {
            const char *name;
            std::string before; // shell commands before the run, which the shell starts as...
            std::string after;  // ...followed by these
            uint64_t ignored;   // what the run is handed ignored besides what this program hands on
            uint64_t blocked;   // what the run is handed blocked besides what this program hands on
        };
        const std::vector<Case> cases = {
            {"nothing more ignored", "exec ", "", 0, 0},
            {"a shell's trap", "trap '' INT QUIT TERM HUP; exec ", "", signalBit(SIGINT) | signalBit(SIGQUIT) | signalBit(SIGTERM) | signalBit(SIGHUP), 0},
            {"a shell's background job", "", " & wait", signalBit(SIGINT) | signalBit(SIGQUIT), 0},
            // A service that ignores SIGCHLD hands it on; the run still waits for its programs.
            // Python hands on the SIGPIPE and SIGXFSZ it ignores itself too.
            {"a service ignoring SIGCHLD",
             "/usr/bin/python3 -c 'import os, signal, sys; signal.signal(signal.SIGCHLD, signal.SIG_IGN); os.execvp(sys.argv[1], sys.argv[1:])' ", "",
             signalBit(SIGCHLD) | signalBit(SIGPIPE) | signalBit(SIGXFSZ), 0},
            // A starter that blocked SIGCHLD for itself hands it on blocked: a program that
            // waits for its own in sigsuspend (dash's `wait`) would never return with it. (The
            // run takes the shell's place, so that a run that hangs is the one the deadline ends.)
            {"a starter blocking SIGCHLD and SIGUSR1",
             "exec /usr/bin/python3 -c 'import os, signal, sys; signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGCHLD, signal.SIGUSR1}); "
             "os.execvp(sys.argv[1], sys.argv[1:])' ",
             "", signalBit(SIGPIPE) | signalBit(SIGXFSZ), signalBit(SIGCHLD) | signalBit(SIGUSR1)},
        };
        const uint64_t ours_blocked = signalsIn(getpid(), "SigBlk");
        ScriptFolder folder;
        const std::string go = folder.work + "/go", program = folder.work + "/program", parent = folder.work + "/parent", blocked = folder.work + "/blocked";
        // Each file appears whole, under its name, once written. The program is bash, which
        // hands on what it was handed ignored, SIGCHLD among them (dash takes that one back to
        // its default for itself and its own programs).
        // The signals a program starts with blocked are read by dash before it starts anything,
        // through builtins: bash unblocks SIGCHLD for itself, and both shells change their
        // mask while they wait for a program.
        test_support::writeFile(folder.script("handed.as"), "void main()\n{\n    if (exec({\"sh\", \"-c\", \"exit 3\"}) != 768)\n        logger::error(\"lost the status of exit 3\");\n"
                                                            "    exec({\"/bin/sh\", \"-c\", \"while read -r l; do case $l in SigBlk*) echo $l;; esac; done < /proc/$$/status > " +
                                                                blocked + ".part && mv " + blocked + ".part " + blocked + "\"});\n"
                                                            "    exec({\"/bin/bash\", \"-c\", \"cat /proc/self/status > " + program + ".part && mv " + program + ".part " +
                                                                program + "; echo $PPID > " + parent + ".part && mv " + parent + ".part " + parent +
                                                                "; until [ -e " + go + " ]; do sleep 0.01; done\"});\n"
                                                                "    if (exec({\"sh\", \"-c\", \"sleep 0.1 & wait; exit 4\"}) != 1024)\n        logger::error(\"lost the status of exit 4\");\n}\n");
        for (const Case &c : cases)
        {
            SCOPED_TRACE(c.name);
            for (const std::string &file : {go, program, parent, blocked})
                std::filesystem::remove(file);
            const std::string run = test_support::shellQuote(tessary) + " run " + (limited ? "--timeout 20 " : "") + "handed.as";
            test_support::Spawned child = startIn(folder, {"/bin/sh", "-c", c.before + run + c.after});
            ASSERT_GT(child.pid, 0);
            const std::string status = fileWhenWritten(program), parent_pid = fileWhenWritten(parent);
            pid_t runs = 0;
            if (!parent_pid.empty())
                runs = limited ? scripting_test::processState(std::stoi(parent_pid)).parent : std::stoi(parent_pid);
            const uint64_t run_ignores = runs > 0 ? signalsIn(runs, "SigIgn") : ~0ull, run_catches = runs > 0 ? signalsIn(runs, "SigCgt") : ~0ull;
            // Said before the run is awaited: a program handed SIGCHLD blocked may never end.
            const std::string blocked_line = fileWhenWritten(blocked);
            const uint64_t program_blocks = blocked_line.rfind("SigBlk:", 0) == 0 ? std::stoull(blocked_line.substr(7), nullptr, 16) : ~0ull;
            const uint64_t handed_blocked = ours_blocked | c.blocked;
            EXPECT_EQ(program_blocks, handed_blocked & ~signalBit(SIGCHLD))
                << "the program blocks " << signalNames(program_blocks) << ", the run was handed " << signalNames(handed_blocked) << " blocked";
            test_support::writeFile(go, "");
            BoundedRun ended = finishWithDeadline(child, 25);
            ASSERT_TRUE(ended.ended) << "still running at the deadline:\n" << ended.result.output;
            ASSERT_EQ(ended.result.status, 0) << ended.result.output;
            ASSERT_NE(status.find("\nSigIgn:"), std::string::npos) << status;
            const size_t at = status.find("\nSigIgn:") + 8;
            // All of them: the C library's own two (32 and 33) start at their default too.
            const uint64_t program_ignores = std::stoull(status.substr(at), nullptr, 16);
            const uint64_t handed = ours | c.ignored;
            EXPECT_EQ(program_ignores, handed) << "the program ignores " << signalNames(program_ignores) << ", the run was handed " << signalNames(handed);
            // All but SIGCHLD, which would have its programs reaped before it could wait for them.
            EXPECT_EQ(run_ignores, handed & ~signalBit(SIGCHLD)) << "the run ignores " << signalNames(run_ignores) << ", it was handed " << signalNames(handed);
            EXPECT_EQ(ended.result.output.find("lost the status"), std::string::npos) << ended.result.output;
            EXPECT_EQ(run_catches & from_outside, 0u) << "the run catches " << signalNames(run_catches & from_outside);
        }
    }
} // namespace

// A run keeps the signals it was handed ignored (a shell's trap, or the SIGINT and SIGQUIT of a
// shell's background job): a group's SIGINT meant to be ignored leaves the run and its programs
// alike. Its programs, limited or not, start with them ignored, and with every other signal at
// its default, as a shell's programs do; and the run catches none of the signals that tell a
// process something from outside: the handlers the OpenCL driver puts over them as the run
// starts do not stay.
TEST(ScriptRunner, ProgramsStartWithTheSignalsTheRunWasHanded) { expectProgramsStartWithTheSignalsTheRunWasHanded(false); }

TEST(ScriptRunner, LimitedProgramsStartWithTheSignalsTheRunWasHanded) { expectProgramsStartWithTheSignalsTheRunWasHanded(true); }

namespace
{
    // A script that runs a limited script, whose keeper is killed by a program of one of them;
    // the inner script first leaves a program in the background that ignores SIGTERM.
    struct NestedRun
    {
        const char *timeout;     // of the outer run
        std::string outer_after; // statements of the outer script after the nested run
        std::string inner_after; // statements of the inner script after it left its background program
        std::string says;
    };

    // Runs it, and expects the outer run to end saying its keeper was killed, leaving no program
    // of either script behind.
    void expectNothingLeftOf(const NestedRun &c)
    {
        ScriptFolder folder;
        const std::string background = sleeperSeconds(60), waited = sleeperSeconds(61);
        test_support::writeFile(folder.script("inner.as"), "const string WAITED = \"" + waited + "\";\nvoid main()\n{\n    exec(\"trap '' TERM; sleep " + background +
                                                               " > /dev/null 2>&1 &\"); " + c.inner_after + "\n}\n");
        test_support::writeFile(folder.script("outer.as"), "void main()\n{\n    exec({\"" + tessary + "\", \"run\", \"--timeout\", \"60\", \"inner.as\"});" + c.outer_after +
                                                               "\n}\n");
        BoundedRun run = runWithDeadline(folder, {"run", "--timeout", c.timeout, "outer.as"}, 25);
        ASSERT_TRUE(run.ended) << "still running at the deadline:\n" << run.result.output;
        EXPECT_EQ(run.result.status, 1) << run.result.output;
        EXPECT_NE(run.result.output.find("a child of this run) ended: killed by SIGKILL"), std::string::npos) << run.result.output;
        EXPECT_NE(run.result.output.find(c.says), std::string::npos) << run.result.output;
        for (const std::string &seconds : {background, waited})
        {
            const std::vector<pid_t> left = processesRunning({"sleep", seconds});
            EXPECT_TRUE(left.empty()) << "sleep " << seconds << " outlived the run";
            killLeftOvers(left);
        }
    }
} // namespace

// A limited run that a script's program started marks its own programs one lower again. When
// the outer run's keeper is lost (killed here by a program of the inner script) while the outer
// exec waits for the inner run, what the inner run's programs started is ended with it, also
// the program that ignores SIGTERM and so outlives its parents.
TEST(ScriptRunner, ALostKeepersProgramEndsWithWhatANestedRunStarted)
{
    // $PPID is the inner keeper, its parent the inner run, and that one's parent the outer keeper.
    const std::string kill_outer_keeper = "inner=$(cut -d' ' -f4 /proc/$PPID/stat); kill -9 $(cut -d' ' -f4 /proc/$inner/stat); ";
    expectNothingLeftOf({"25", "", "exec(\"" + kill_outer_keeper + "exec sleep \" + WAITED);",
                         "Could not wait for " + tessary + ": the process that starts the script's programs under its time limit ended: killed by SIGKILL"});
}

// What an inner run left in the background when it ended is the outer keeper's; when that
// keeper is lost (killed here by the outer script's next program), it comes to the outer run
// with the inner run's mark, below the outer one's, and the outer limit still ends it.
TEST(ScriptRunner, TheLimitEndsWhatANestedRunLeftOnceTheKeeperIsLost)
{
    expectNothingLeftOf({"10", " try { exec(\"kill -9 $PPID; sleep 60\"); } catch {} while (true) {}", "", "stopped after the time limit of 10 s"});
}
