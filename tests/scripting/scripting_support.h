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

#include <filesystem>
#include <string>

namespace scripting_test
{
    inline std::string scriptsDir() { return std::string(TESSARY_SOURCE_DIR) + "/tests/scripting/scripts"; }
    inline std::string productFixture() { return std::string(TESSARY_TEST_DATA_DIR) + "/products/pass/imager"; }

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
