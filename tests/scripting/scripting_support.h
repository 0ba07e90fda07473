#pragma once

// What the scripting tests share. The committed scripts (tests/scripting/scripts) are run
// from a scratch folder: beside them the test writes "paths.as", which tells a script
// where its scratch folder (WORK) and the product fixture (FIXTURE) are. Scripts check
// themselves through "check.as": each mismatch logs a line starting "FAIL", and a script
// that got to its end logs "DONE".

#include "scripting/script_cmd.h"
#include "support/files.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

namespace scripting_test
{
    inline std::string scriptsDir() { return std::string(TESSARY_SOURCE_DIR) + "/tests/scripting/scripts"; }
    inline std::string productFixture() { return std::string(TESSARY_TEST_DATA_DIR) + "/products/pass/imager"; }

    // A file of /proc, empty when it cannot be read: its process may end while it is read, and
    // a stream would throw then.
    inline std::string procText(const std::string &path)
    {
        std::string text;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return text;
        char buffer[4096];
        ssize_t got;
        while ((got = read(fd, buffer, sizeof(buffer))) > 0)
            text.append(buffer, (size_t)got);
        close(fd);
        return got < 0 ? std::string() : text;
    }

    // What /proc/<pid>/stat says of a process: its state ('Z' for a zombie, 'T' stopped) and
    // its parent; state 0 when it is not there.
    struct ProcessState
    {
        char state = 0;
        pid_t parent = 0;
    };

    inline ProcessState processState(pid_t pid)
    {
        ProcessState out;
        const std::string line = procText("/proc/" + std::to_string(pid) + "/stat");
        const size_t close_paren = line.rfind(')');
        if (close_paren == std::string::npos || line.size() < close_paren + 4)
            return out;
        out.state = line[close_paren + 2];
        out.parent = (pid_t)std::atol(line.c_str() + close_paren + 4);
        return out;
    }

    // Whether the process is gone: not there at all, or a zombie waiting for its parent.
    inline bool processEnded(pid_t pid)
    {
        const char state = processState(pid).state;
        return state == 0 || state == 'Z' || state == 'X';
    }

    // What /proc/<pid>/cmdline holds for a process run with `argv`.
    inline std::string commandLine(const std::vector<std::string> &argv)
    {
        std::string line;
        for (const std::string &a : argv)
            line += a + '\0';
        return line;
    }

    // The processes (not zombies) whose arguments are exactly `argv`, or, with `prefix`, begin
    // with them.
    inline std::vector<pid_t> processesRunning(const std::vector<std::string> &argv, bool prefix = false)
    {
        const std::string wanted = commandLine(argv);
        std::vector<pid_t> found;
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator("/proc", ignored))
        {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            const std::string line = procText(entry.path() / "cmdline");
            if ((prefix ? line.rfind(wanted, 0) == 0 : line == wanted) && !processEnded(std::stoi(name)))
                found.push_back(std::stoi(name));
        }
        return found;
    }

    // A sleep no other test starts: 300 s and a fraction of its own.
    inline std::string sleeperSeconds(int which) { return "300." + std::to_string(getpid()) + std::to_string(which); }

    // Kills what a failing case left running, so that it does not outlive the test.
    inline void killLeftOvers(const std::vector<pid_t> &pids)
    {
        for (pid_t pid : pids)
            kill(pid, SIGKILL);
    }

    // A scratch folder holding the scripts and "paths.as"; scripts go into its "scripts"
    // sub-folder, so "../as.predefined" of a run started there stays inside.
    class ScriptFolder
    {
    public:
        test_support::TempDir dir;
        std::string scripts = dir.path + "/scripts";
        std::string work = dir.path + "/work";

        ScriptFolder()
        {
            std::filesystem::create_directories(work);
            std::filesystem::copy(scriptsDir(), scripts, std::filesystem::copy_options::recursive);
            test_support::writeFile(scripts + "/paths.as", "const string WORK = \"" + work + "\";\nconst string FIXTURE = \"" +
                                                               productFixture() + "\";\n");
        }

        std::string script(const std::string &name) const { return scripts + "/" + name; }
    };

    struct ScriptRun
    {
        bool ok = false;
        std::string error; // what the command threw
        std::string log;   // everything logged meanwhile
        std::string failures() const
        {
            std::string out;
            size_t pos = 0;
            while ((pos = log.find("[AngelScript] FAIL", pos)) != std::string::npos)
            {
                size_t end = log.find('\n', pos);
                out += log.substr(pos, end - pos) + "\n";
                pos = end;
            }
            return out;
        }
        bool completed() const { return log.find("[AngelScript] DONE") != std::string::npos; }
    };

    // The run command in this process.
    inline ScriptRun runScript(const std::string &path, bool lint = false, double timeout = 0)
    {
        ScriptRun run;
        test_support::LogCapture log;
        try
        {
            corvane::ScriptCmdHandler().runAngelScript(path, lint, false, timeout);
            run.ok = true;
        }
        catch (const std::exception &e)
        {
            run.error = e.what();
        }
        run.log = log.all();
        return run;
    }
} // namespace scripting_test
