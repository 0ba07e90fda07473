#include "check.as"
#include "paths.as"

// The logger at each level, programs run from an argument vector and through the shell, and
// time formatting.
void main()
{
    logger::trace("trace 100% %s %d");
    logger::debug("debug 100% %s %d");
    logger::info("info 100% %s %d");
    logger::warn("warn 100% %s %d");
    logger::error("error 100% %s %d");
    logger::critical("critical 100% %s %d");

    // The wait status comes back as it is: exit code 3 is 768.
    check(exec({"true"}) == 0, "exit code 0");
    check(exec({"sh", "-c", "exit 3"}) == 768, "exit code 3 as a wait status");

    // No shell sees the arguments: spaces, $, ; and * reach the program unchanged.
    string text = "untouched";
    int status = exec({"printf", "%s|", "a b", "$HOME;*", ""}, text);
    check(status == 0, "printf status " + status);
    check(text == "a b|$HOME;*||", "arguments reached the program unchanged: '" + text + "'");
    check(exec({"sh", "-c", "printf 'line\\n'; exit 1"}, text) == 256 && text == "line\n", "output and status together");

    try { exec({"no-such-program-anywhere"}); fail("a missing program ran"); } catch { expectError("Could not run no-such-program-anywhere", "missing program"); }
    // Something there that cannot be run is named for what it is, not as missing.
    try { exec({"/etc/passwd"}); fail("a file without execute permission ran"); } catch { expectError("Could not run /etc/passwd: Permission denied", "not executable"); }
    try { exec({"/etc/"}, text); fail("a folder ran"); } catch { expectError("Could not run /etc/: Is a directory", "a folder"); }
    try { exec({"/etc/passwd/"}); fail("a file taken as a folder ran"); } catch { expectError("Could not run /etc/passwd/: Not a directory", "file as a folder"); }
    check(exec({"ln", "-s", "loop", WORK + "/loop"}) == 0, "a link to itself");
    try { exec({WORK + "/loop"}); fail("a loop of links ran"); } catch { expectError("Could not run " + WORK + "/loop: Too many levels of symbolic links", "loop of links"); }
    // A runnable file without "#!" is a shell script, as execvp and every shell run it.
    check(exec({"sh", "-c", "echo 'echo ran \"$1\"' > \"$0\" && chmod +x \"$0\"", WORK + "/plain"}) == 0, "plain script written");
    check(exec({WORK + "/plain", "a b"}, text) == 0 && text == "ran a b\n", "a script without #! ran through the shell: '" + text + "'");
    // A NUL would cut what the program is given: "tr\0ue" would run tr.
    try { exec({"tr\0ue"}); fail("a program name with a NUL ran"); } catch { expectError("exec's argument 0 holds a NUL character", "NUL in the name"); }
    try { exec({"printf", "%s", "a\0b"}, text); fail("an argument with a NUL ran"); } catch { expectError("exec's argument 2 holds a NUL character", "NUL in an argument"); }
    try { exec("true\0; exit 3"); fail("a command line with a NUL ran"); } catch { expectError("exec's command line holds a NUL character", "NUL in a command line"); }
    array<string> none;
    try { exec(none); fail("an empty argument array ran"); } catch { expectError("needs the program", "empty array"); }
    array<string>@ nothing;
    try { exec(nothing); fail("a null argument array ran"); } catch { expectError("null handle", "null array"); }
    try { exec(nothing, text); fail("a null argument array ran"); } catch { expectError("null handle", "null array with output"); }

    // A command line goes through the system's shell, which expands it; the status is system()'s.
    check(exec("ls -l > /dev/null") == 0, "ls -l through the shell");
    check(exec("exit 3") == 768, "shell exit code 3 as a wait status");
    check(exec("kill -9 $$") == 9, "a shell ended by a signal gives the signal number");
    string listed, direct;
    check(exec("cd '" + WORK + "/..' && ls -a scripts", listed) == 0 && exec({"ls", "-a", WORK + "/../scripts"}, direct) == 0, "ls both ways");
    check(listed.length() > 0 && listed == direct, "the shell ran in the folder given: '" + listed + "' vs '" + direct + "'");
    string expanded = "untouched";
    check(exec("x=4; echo \"$((x * 2)) $HOME\" | cat", expanded) == 0, "expansion status");
    string home;
    exec({"printenv", "HOME"}, home);
    check(expanded == "8 " + home, "expanded by the shell: '" + expanded + "'");
    check(exec("printf abc; exit 2", expanded) == 512 && expanded == "abc", "output and status of a command line");

    // formatTimestamp against date(1).
    string date;
    exec({"date", "-u", "-d", "@1700000000", "+%Y-%m-%d %H:%M:%S %j %A"}, date);
    check(formatTimestamp("%Y-%m-%d %H:%M:%S %j %A", 1700000000.7) + "\n" == date, "against date: " + date);
    check(formatTimestamp("%Y-%m-%d %H:%M:%S", 0) == "1970-01-01 00:00:00", "epoch");
    check(formatTimestamp("%Y-%m-%d %H:%M:%S", 1.9) == "1970-01-01 00:00:01", "fraction dropped");
    check(formatTimestamp("%Y-%m-%d %H:%M:%S", -1.5) == "1969-12-31 23:59:59", "toward zero before 1970");
    string long = "";
    for (int n = 0; n < 20; n++)
        long += "%Y-%m";
    check(formatTimestamp(long, 0) == "", "text over 99 characters gives nothing");
    check(formatTimestamp("%Y", sqrt(-1.0)) == "", "NaN gives nothing");
    check(formatTimestamp("%Y", 1e300) == "", "beyond the calendar gives nothing");
    done();
}
