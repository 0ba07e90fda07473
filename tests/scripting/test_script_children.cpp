// The end of a limited script's programs, driven directly: the limit is called when the
// programs are where a case needs them, so nothing here depends on how fast they get there.
// The keeper is found as the parent of a program it started.

#include "scripting/script_children.h"
#include "scripting_support.h"
#include "support/processes.h"
#include "support/timing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using scripting_test::killLeftOvers;
using scripting_test::processEnded;
using scripting_test::processesRunning;
using scripting_test::processState;
using scripting_test::ScriptFolder;
using scripting_test::sleeperSeconds;

namespace children = corvane::script::children;

namespace
{
    // A program started as exec starts it, with its wait status once it ended.
    struct Started
    {
        int error = 0;
        children::Program program;
    };

    Started start(const std::vector<std::string> &argv)
    {
        std::vector<char *> pointers;
        for (const std::string &a : argv)
            pointers.push_back(const_cast<char *>(a.c_str()));
        pointers.push_back(nullptr);
        Started s;
        s.error = children::start(argv[0].c_str(), pointers.data(), -1, s.program);
        return s;
    }

    Started startShell(const std::string &command) { return start({"/bin/sh", "-c", command}); }

    int waitFor(Started &s, int &status) { return children::wait(s.program, status); }

    // A shell that leaves `sleep <seconds>` in the background and ends, as a script's exec
    // may: what it left is the keeper's to hold. Back once that sleep runs.
    void leaveSleepBehind(const std::string &seconds)
    {
        Started shell = startShell("sleep " + seconds + " > /dev/null 2>&1 &");
        ASSERT_EQ(shell.error, 0);
        int status = -1;
        ASSERT_EQ(waitFor(shell, status), 0);
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(test_support::waitUntil([&] { return processesRunning({"sleep", seconds}).size() == 1; }));
    }

    // Zombies among this process's children: what the limit must reap and leave none of.
    int zombieChildren()
    {
        int count = 0;
        std::error_code ignored;
        for (const auto &entry : std::filesystem::directory_iterator("/proc", ignored))
        {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos)
                continue;
            scripting_test::ProcessState state = processState(std::stoi(name));
            count += state.parent == getpid() && state.state == 'Z' ? 1 : 0;
        }
        return count;
    }

    // A limited run from its beginning to its end, whatever a case asserts on the way.
    struct LimitedRun
    {
        LimitedRun() { children::beginLimitedRun(); }
        ~LimitedRun() { children::endLimitedRun(); }
    };
} // namespace

// At the limit a program gets SIGTERM first: one that catches it finishes its work (a recorder
// its file) and ends as it chooses; one that ignores it is killed after the grace, and what it
// starts meanwhile is ended with it.
TEST(ScriptChildren, AtTheLimitProgramsGetSigtermAndThenSigkill)
{
    struct Case
    {
        const char *name;
        const char *program; // FILE is where it writes "started" once it is ready for the limit
        const char *written;
        bool killed;
    };
    const std::vector<Case> cases = {
        {"catches SIGTERM and writes its last line", "trap 'echo finished >> \"$FILE\"; exit 0' TERM; echo started >> \"$FILE\"; sleep 300 & wait",
         "started\nfinished\n", false},
        {"ignores SIGTERM, starting programs all the while", "trap '' TERM; echo started >> \"$FILE\"; while :; do sleep 0.01; done", "started\n", true},
    };
    ScriptFolder folder;
    for (size_t i = 0; i < cases.size(); i++)
    {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string file = folder.work + "/written" + std::to_string(i);
        LimitedRun run;
        Started program = startShell("FILE=" + test_support::shellQuote(file) + "; " + c.program);
        ASSERT_EQ(program.error, 0);
        ASSERT_TRUE(test_support::waitUntil([&] { return std::filesystem::exists(file) && test_support::readFile(file).find("started") != std::string::npos; }));

        children::endAll();
        int status = 0;
        ASSERT_EQ(waitFor(program, status), 0);
        if (c.killed)
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        else
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(test_support::readFile(file), c.written);
        EXPECT_TRUE(processEnded(program.program.pid));
    }
}

// A keeper killed while exec waits: that exec fails saying so rather than giving the keeper's
// status as its program's, and its program is ended. What the keeper held in the background
// is followed by the run from then on: the next program starts under a new keeper, and the
// limit still ends the lost keeper's background program.
TEST(ScriptChildren, AKilledKeeperIsSaidAndWhatItStartedStillEndsAtTheLimit)
{
    const std::string background = sleeperSeconds(40), waited = sleeperSeconds(41);
    const int zombies_before = zombieChildren();
    test_support::LogCapture log;
    LimitedRun run;

    ASSERT_NO_FATAL_FAILURE(leaveSleepBehind(background));
    Started sleeper = start({"/bin/sleep", waited});
    ASSERT_EQ(sleeper.error, 0);
    ASSERT_TRUE(test_support::waitUntil([&] { return processesRunning({"sleep", background}).size() == 1 && processesRunning({"/bin/sleep", waited}).size() == 1; }));
    const pid_t keeper = processState(sleeper.program.pid).parent;
    ASSERT_NE(keeper, getpid());
    ASSERT_EQ(processState(keeper).parent, getpid()) << "the program's parent is not the run's keeper";

    ASSERT_EQ(kill(keeper, SIGKILL), 0);
    int status = -1;
    const int error = waitFor(sleeper, status);
    EXPECT_EQ(error, children::KEEPER_ENDED) << "the keeper's status was taken for the program's: " << status;
    EXPECT_EQ(children::errorText(error), "the process that starts the script's programs under its time limit ended: killed by SIGKILL");
    EXPECT_NE(log.all().find("(process " + std::to_string(keeper) + ", a child of this run) ended: killed by SIGKILL"), std::string::npos) << log.all();
    EXPECT_TRUE(processesRunning({"/bin/sleep", waited}).empty()) << "the program exec waited for outlived its keeper";
    const std::vector<pid_t> left = processesRunning({"sleep", background});
    ASSERT_EQ(left.size(), 1u) << "the background program was ended before the limit";
    EXPECT_EQ(processState(left[0]).parent, getpid()) << "what the keeper held did not come to the run";

    // A new keeper starts the next program, and gives its status.
    Started next = startShell("exit 3");
    ASSERT_EQ(next.error, 0);
    status = -1;
    ASSERT_EQ(waitFor(next, status), 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;

    children::endAll();
    EXPECT_TRUE(processesRunning({"sleep", background}).empty()) << "the limit did not end what the lost keeper started";
    EXPECT_EQ(zombieChildren(), zombies_before);
    killLeftOvers(processesRunning({"sleep", background}));
}

// Whenever the keeper is killed, as it starts the program or while exec waits for it, that
// exec fails saying so and its program does not run on: here the program kills its keeper as
// soon as it runs, before or after the keeper has reported it.
TEST(ScriptChildren, AProgramWhoseKeeperIsKilledAsItStartsIsEnded)
{
    const std::string seconds = sleeperSeconds(46);
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        test_support::LogCapture log;
        LimitedRun run;
        Started killer = startShell("kill -9 $PPID; exec sleep " + seconds);
        int status = -1;
        const int error = killer.error != 0 ? killer.error : waitFor(killer, status);
        EXPECT_EQ(error, children::KEEPER_ENDED) << status;
        EXPECT_TRUE(processesRunning({"sleep", seconds}).empty()) << (killer.error != 0 ? "the program whose start failed runs on" : "the program runs on");
        killLeftOvers(processesRunning({"sleep", seconds}));
    }
}

// A keeper killed as soon as it exists, so at any moment of its own start, of the program's or
// after: the exec fails saying the keeper ended (by start() when it had started nothing, by
// wait() when it had), the run says so in the log, and nothing of it runs on. The keeper is the
// one copy of this process among the children of the thread that starts the program (what the
// run adopts lands there too).
TEST(ScriptChildren, AKeeperKilledOnSightIsSaidWhateverItHadDone)
{
    const std::string seconds = sleeperSeconds(47);
    const std::string children_of_the_starter = "/proc/self/task/" + std::to_string(gettid()) + "/children";
    const std::string this_program = scripting_test::procText("/proc/self/cmdline");
    auto copies = [&] {
        std::set<pid_t> pids;
        std::istringstream listed(scripting_test::procText(children_of_the_starter));
        for (pid_t pid; listed >> pid;)
            if (scripting_test::procText("/proc/" + std::to_string(pid) + "/cmdline") == this_program)
                pids.insert(pid);
        return pids;
    };
    for (int round = 0; round < 20; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        test_support::LogCapture log;
        LimitedRun run;
        const std::set<pid_t> before = copies();
        std::atomic<bool> done{false};
        std::thread killer([&] {
            // Until the keeper is there, which it is until it is killed; should it never be
            // seen, the program is ended so that the case fails rather than waits for it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
            while (!done && std::chrono::steady_clock::now() < deadline)
                for (pid_t pid : copies())
                    if (before.count(pid) == 0)
                    {
                        kill(pid, SIGKILL);
                        return;
                    }
            ADD_FAILURE() << "the keeper was never seen";
            killLeftOvers(processesRunning({"/bin/sleep", seconds}));
        });
        Started sleeper = start({"/bin/sleep", seconds});
        int status = -1;
        const int error = sleeper.error != 0 ? sleeper.error : waitFor(sleeper, status);
        done = true;
        killer.join();
        EXPECT_EQ(error, children::KEEPER_ENDED) << (sleeper.error != 0 ? "start: " : "wait: ") << children::errorText(error) << ", status " << status;
        EXPECT_EQ(children::errorText(error), "the process that starts the script's programs under its time limit ended: killed by SIGKILL");
        EXPECT_NE(log.all().find("a child of this run) ended: killed by SIGKILL"), std::string::npos) << log.all();
        EXPECT_TRUE(processesRunning({"/bin/sleep", seconds}).empty()) << "the program runs on";
        killLeftOvers(processesRunning({"/bin/sleep", seconds}));
    }
}

// A keeper killed while the script does something else is noticed at the limit, which still
// ends what it started.
TEST(ScriptChildren, AKeeperKilledBetweenProgramsIsNoticedAtTheLimit)
{
    const std::string background = sleeperSeconds(42);
    test_support::LogCapture log;
    LimitedRun run;
    ASSERT_NO_FATAL_FAILURE(leaveSleepBehind(background));
    const pid_t keeper = processState(processesRunning({"sleep", background})[0]).parent;
    ASSERT_EQ(processState(keeper).parent, getpid());
    ASSERT_EQ(kill(keeper, SIGKILL), 0);
    ASSERT_TRUE(test_support::waitUntil([&] { return processState(processesRunning({"sleep", background})[0]).parent == getpid(); }));

    children::endAll();
    EXPECT_TRUE(processesRunning({"sleep", background}).empty()) << "the limit did not end what the lost keeper started";
    EXPECT_NE(log.all().find("ended: killed by SIGKILL"), std::string::npos) << log.all();
    killLeftOvers(processesRunning({"sleep", background}));
}

// A stopped keeper cannot answer: at the limit it is waited for a bounded time, then ended,
// whether the script waits for a program of it or is starting one; what it started is ended.
TEST(ScriptChildren, AStoppedKeeperDoesNotHoldTheRunPastItsLimit)
{
    for (bool starting : {false, true})
    {
        SCOPED_TRACE(starting ? "starting a program" : "waiting for a program");
        const std::string waited = sleeperSeconds(starting ? 43 : 44);
        test_support::LogCapture log;
        LimitedRun run;
        Started sleeper = start({"/bin/sleep", waited});
        ASSERT_EQ(sleeper.error, 0);
        ASSERT_TRUE(test_support::waitUntil([&] { return processesRunning({"/bin/sleep", waited}).size() == 1; }));
        const pid_t keeper = processState(sleeper.program.pid).parent;
        ASSERT_EQ(processState(keeper).parent, getpid());
        ASSERT_EQ(kill(keeper, SIGSTOP), 0);
        ASSERT_TRUE(test_support::waitUntil([&] { return processState(keeper).state == 'T'; }));

        // The call that waits on the keeper, on a thread of its own, as exec's.
        std::promise<std::pair<int, int>> outcome;
        std::future<std::pair<int, int>> answered = outcome.get_future();
        std::thread script([&] {
            int status = -1;
            if (starting)
            {
                Started next = startShell("exit 0");
                outcome.set_value({next.error, status});
            }
            else
            {
                int error = waitFor(sleeper, status);
                outcome.set_value({error, status});
            }
        });
        children::endAll();
        const bool ended = answered.wait_for(std::chrono::seconds(25)) == std::future_status::ready;
        if (!ended)
            kill(keeper, SIGKILL); // lets the call return, so that the test can end
        script.join();
        ASSERT_TRUE(ended) << "the stopped keeper held the run past its limit";
        const int error = answered.get().first;
        EXPECT_EQ(error, children::KEEPER_ENDED);
        EXPECT_EQ(children::errorText(error), "the process that starts the script's programs under its time limit ended: it did not answer within 2 s of "
                                              "the limit and was ended");
        EXPECT_NE(log.all().find("did not answer within 2 s of the limit and was ended"), std::string::npos) << log.all();
        EXPECT_TRUE(processEnded(keeper));
        EXPECT_TRUE(processesRunning({"/bin/sleep", waited}).empty()) << "the stopped keeper's program outlived the limit";
        killLeftOvers(processesRunning({"/bin/sleep", waited}));
    }
}

// A program that forks and exits as the limit comes leaves a child that the look at the
// processes which found the program could not see: the end goes on until a fresh look finds
// nothing. Here a chain of programs, each starting the next and exiting, runs into limits of
// 10 to 50 ms; none of it may outlive the run, and no zombie is left. By hand, run it 500
// times with --gtest_repeat=42.
TEST(ScriptChildren, ProgramsThatForkAndExitAtTheLimitLeaveNothing)
{
    ScriptFolder folder;
    const std::string chain = folder.work + "/chain.sh";
    // Each link starts the next and exits; the last one sleeps long.
    test_support::writeFile(chain, "if [ \"$1\" -gt 0 ]; then sh \"$0\" $(($1 - 1)) & else exec sleep " + sleeperSeconds(45) + "; fi\n");
    test_support::writeFile(folder.script("chain.as"), "void main()\n{\n    exec({\"sh\", \"" + chain + "\", \"400\"});\n    while (true) {}\n}\n");
    const int zombies_before = zombieChildren();
    for (int round = 0; round < 12; round++)
    {
        const double limit = 0.010 + 0.0035 * round;
        SCOPED_TRACE("limit " + std::to_string(limit));
        scripting_test::ScriptRun run = scripting_test::runScript(folder.script("chain.as"), false, limit);
        EXPECT_NE(run.error.find("stopped after the time limit"), std::string::npos) << run.error;
        std::vector<pid_t> left = processesRunning({"sleep", sleeperSeconds(45)});
        for (pid_t link : processesRunning({"sh", chain}, true))
            left.push_back(link);
        std::string described;
        for (pid_t pid : left)
            described += " " + std::to_string(pid) + " (" + scripting_test::procText("/proc/" + std::to_string(pid) + "/stat").substr(0, 80) + ")";
        EXPECT_TRUE(left.empty()) << left.size() << " processes outlived the limit:" << described;
        killLeftOvers(left);
        EXPECT_EQ(zombieChildren(), zombies_before);
    }
}

// The run adopts more than what a lost keeper held: what a child it had before its limit leaves
// behind comes to it too, and is not the script's to end. Here, once the keeper is lost, such a
// child leaves a program to the run, and the script's programs leave theirs: a shell's
// background program the keeper held, a background shell that leaves a program and exits, and
// one that runs on after a subshell of it did so. The limit ends all the script's, and the
// adopted one outlives it.
TEST(ScriptChildren, TheLimitEndsWhatTheScriptStartedAndNoOrphanAdoptedFromElsewhere)
{
    ScriptFolder folder;
    const std::string outside = sleeperSeconds(48), left = sleeperSeconds(49), forked_and_exited = sleeperSeconds(50),
                      from_a_subshell = sleeperSeconds(51), running_on = sleeperSeconds(52);
    const std::string go = test_support::shellQuote(folder.work + "/go");
    const std::string await_go = "until [ -e " + go + " ]; do sleep 0.01; done; ";
    const std::string quiet = " > /dev/null 2>&1 &";

    // A child from before the limit that, once told, leaves a program behind and ends.
    const std::string told = folder.work + "/told";
    ASSERT_EQ(mkfifo(told.c_str(), 0600), 0);
    test_support::SpawnOptions options;
    options.capture_stdout = false;
    options.end_with_parent = true;
    test_support::Spawned earlier = test_support::spawn({"/bin/sh", "-c", "read line < " + test_support::shellQuote(told) + "; sleep " + outside + quiet}, options);
    ASSERT_GT(earlier.pid, 0);

    {
        test_support::LogCapture log;
        LimitedRun run;
        ASSERT_NO_FATAL_FAILURE(leaveSleepBehind(left));
        for (const std::string &program : {"(" + await_go + "sleep " + forked_and_exited + quiet + ")" + quiet,
                                           "(" + await_go + "(sleep " + from_a_subshell + quiet + "); exec sleep " + running_on + ")" + quiet})
        {
            Started shell = startShell(program);
            ASSERT_EQ(shell.error, 0);
            int status = -1;
            ASSERT_EQ(waitFor(shell, status), 0);
        }
        const pid_t keeper = processState(processesRunning({"sleep", left})[0]).parent;
        ASSERT_EQ(processState(keeper).parent, getpid());
        ASSERT_EQ(kill(keeper, SIGKILL), 0);
        ASSERT_TRUE(test_support::waitUntil([&] { return processState(processesRunning({"sleep", left})[0]).parent == getpid(); }));

        // Now the earlier child leaves its program to the run, and the script's programs leave
        // theirs.
        const int writer = open(told.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(writer, 0);
        ASSERT_EQ(write(writer, "\n", 1), 1);
        close(writer);
        test_support::writeFile(folder.work + "/go", "");
        const auto adopted = [&](const std::string &seconds) {
            const std::vector<pid_t> found = processesRunning({"sleep", seconds});
            return found.size() == 1 && processState(found[0]).parent == getpid();
        };
        ASSERT_TRUE(test_support::waitUntil([&] {
            return adopted(outside) && adopted(forked_and_exited) && adopted(from_a_subshell) && processesRunning({"sleep", running_on}).size() == 1;
        }));

        children::endAll();
        for (const std::string &seconds : {left, forked_and_exited, from_a_subshell, running_on})
        {
            EXPECT_TRUE(processesRunning({"sleep", seconds}).empty()) << "sleep " << seconds << ", which the script started, outlived the limit";
            killLeftOvers(processesRunning({"sleep", seconds}));
        }
        EXPECT_EQ(processesRunning({"sleep", outside}).size(), 1u) << "the limit ended a program the script did not start";
    }
    const std::vector<pid_t> outsiders = processesRunning({"sleep", outside});
    killLeftOvers(outsiders);
    for (pid_t pid : outsiders)
        waitpid(pid, nullptr, 0);
    waitpid(earlier.pid, nullptr, 0);
}
