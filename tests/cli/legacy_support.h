#pragma once

// The tessary program installed in a temporary folder with the pipeline test modules as a
// plugin and a test pipeline, baseband fixtures, and a small HTTP client for the status
// server on loopback.

#include "support/files.h"
#include "support/processes.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_legacy
{
    namespace fs = std::filesystem;
    using test_support::ProgramResult;
    using test_support::TempDir;

    // baseband -> soft (two bytes per sample) -> frames (a byte copy), both live.
    inline const char *TEST_PIPELINES = R"({
        "test_link": {
            "name": "Test link",
            "parameters": {},
            "live": [1, 2],
            "work": {
                "baseband": {},
                "soft": {"module": "test_sample_demod", "parameters": {"gain": 100}},
                "frames": {"module": "test_byte_copy", "parameters": {"block_size": 1000}}
            }
        }
    })";

    // Complex samples as cf32 with values in ±0.9, so every integer format holds them
    // without clipping.
    inline std::vector<float> makeCf32(int samples, unsigned seed)
    {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<float> u(-0.9f, 0.9f);
        std::vector<float> v(2 * (size_t)samples);
        for (auto &x : v)
            x = u(rng);
        return v;
    }

    inline void writeCf32(const std::string &path, const std::vector<float> &values)
    {
        std::ofstream(path, std::ios::binary).write((const char *)values.data(), (std::streamsize)(values.size() * sizeof(float)));
    }

    // An installation: the program, the test modules plugin and the shipped resources with
    // the test pipeline beside them, and its own home folder.
    class Installation
    {
    public:
        TempDir home, install, work;
        std::string bin = install.path + "/bin";

        Installation()
        {
            fs::create_directories(bin + "/plugins");
            fs::copy_file(TESSARY_CLI_BINARY, bin + "/tessary");
            fs::permissions(bin + "/tessary", fs::perms::owner_all);
            fs::copy_file(TESSARY_PIPELINE_TEST_PLUGIN, bin + "/plugins/pipeline_test_modules.so");
            fs::create_directories(bin + "/resources/pipelines");
            for (auto &entry : fs::directory_iterator(fs::path(TESSARY_SOURCE_DIR) / "resources"))
                if (entry.path().filename() != "pipelines")
                    fs::create_directory_symlink(entry.path(), fs::path(bin) / "resources" / entry.path().filename());
            std::ofstream(bin + "/resources/pipelines/test.json") << TEST_PIPELINES;
        }

        std::vector<std::string> command(std::vector<std::string> args) const
        {
            args.insert(args.begin(), bin + "/tessary");
            return args;
        }

        ProgramResult run(const std::vector<std::string> &args) const
        {
            return test_support::runProgram(command(args), {{"HOME", home.path}}, {}, work.path);
        }
    };

    // A program kept running with its output going to a file, so a test can signal it and
    // read everything it said afterwards. `env` adds or replaces variables of its environment.
    class Background
    {
    public:
        Background(const Installation &inst, const std::vector<std::string> &args, const std::string &log_path,
                   const std::map<std::string, std::string> &env = {})
            : log(log_path)
        {
            std::vector<std::string> argv = inst.command(args);
            pid = fork();
            if (pid == 0)
            {
                FILE *f = std::fopen(log_path.c_str(), "w");
                if (!f || chdir(inst.work.path.c_str()) != 0)
                    _exit(126);
                dup2(fileno(f), 1);
                dup2(fileno(f), 2);
                setenv("HOME", inst.home.path.c_str(), 1);
                for (auto &[name, value] : env)
                    setenv(name.c_str(), value.c_str(), 1);
                std::vector<char *> a;
                for (auto &s : argv)
                    a.push_back(const_cast<char *>(s.c_str()));
                a.push_back(nullptr);
                execv(a[0], a.data());
                _exit(127);
            }
        }
        ~Background()
        {
            if (pid > 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }

        void signal(int sig) { kill(pid, sig); }

        // The exit status, or -1 when it did not end by itself within timeout_s (or was
        // ended by a signal: see end_signal).
        int wait(double timeout_s)
        {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
            while (std::chrono::steady_clock::now() < end)
            {
                int ws = 0;
                rusage usage{};
                pid_t r = wait4(pid, &ws, WNOHANG, &usage);
                if (r == pid)
                {
                    pid = -1;
                    peak_kib = usage.ru_maxrss;
                    cpu_seconds = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6 + (double)usage.ru_stime.tv_sec +
                                  (double)usage.ru_stime.tv_usec / 1e6;
                    end_signal = WIFSIGNALED(ws) ? WTERMSIG(ws) : 0;
                    return WIFEXITED(ws) ? WEXITSTATUS(ws) : -1;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return -1;
        }

        std::string output() const { return test_support::readFile(log); }

        // Once wait() saw the program end: the most memory it held at once (its peak resident
        // size), in KiB; -1 before. A child holds from its start what the test program held
        // when it started it, so this is at least that.
        long peak_kib = -1;
        // Once wait() saw the program end: the processor time all its threads took, in
        // seconds (-1 before), and the signal that ended it (0 when it exited).
        double cpu_seconds = -1;
        int end_signal = 0;

        // Waits until the program has a handler of its own for `sig` (its SigCgt in /proc): a
        // signal sent from then on is taken by the program rather than ending it.
        bool waitUntilCatching(int sig, double timeout_s)
        {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
            while (std::chrono::steady_clock::now() < end)
            {
                std::ifstream status("/proc/" + std::to_string(pid) + "/status");
                for (std::string line; std::getline(status, line);)
                    if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (sig - 1) & 1))
                        return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        }

        // Waits until the output holds `text`.
        bool waitForOutput(const std::string &text, double timeout_s)
        {
            auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_s);
            while (std::chrono::steady_clock::now() < end)
            {
                if (output().find(text) != std::string::npos)
                    return true;
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            return false;
        }

    private:
        pid_t pid = -1;
        std::string log;
    };

    struct HttpReply
    {
        int status = 0; // 0 when nothing came back
        std::string headers;
        std::string body;

        std::string header(const std::string &name) const
        {
            std::string lower_headers = headers, key = name + ":";
            for (auto &c : lower_headers)
                c = (char)std::tolower((unsigned char)c);
            for (auto &c : key)
                c = (char)std::tolower((unsigned char)c);
            size_t p = lower_headers.find("\r\n" + key);
            if (p == std::string::npos)
                return "";
            p += 2 + key.size();
            size_t e = headers.find("\r\n", p);
            std::string v = headers.substr(p, e - p);
            v.erase(0, v.find_first_not_of(' '));
            return v;
        }
    };

    // Sends `request` as it is to 127.0.0.1:port and reads the answer (to the connection's
    // end or the length the headers announce).
    inline HttpReply rawHttp(int port, const std::string &request, int timeout_ms = 5000)
    {
        HttpReply reply;
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons((uint16_t)port);
        if (fd < 0 || connect(fd, (sockaddr *)&addr, sizeof(addr)) != 0)
        {
            if (fd >= 0)
                close(fd);
            return reply;
        }
        (void)!write(fd, request.data(), request.size());
        std::string data;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end)
        {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[65536];
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0)
                break;
            data.append(buf, (size_t)n);
            size_t head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos)
            {
                HttpReply probe;
                probe.headers = data.substr(0, head_end + 2);
                std::string len = probe.header("Content-Length");
                if (!len.empty() && data.size() >= head_end + 4 + std::stoul(len))
                    break;
            }
        }
        close(fd);
        size_t head_end = data.find("\r\n\r\n");
        if (data.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos)
            return reply;
        reply.status = std::atoi(data.c_str() + 9);
        reply.headers = data.substr(0, head_end + 2);
        reply.body = data.substr(head_end + 4);
        return reply;
    }

    inline HttpReply httpGet(int port, const std::string &path)
    {
        return rawHttp(port, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    }

    // Whether `recorded` is `source` round after round from its first byte (a recording of a
    // looping file source, in its own format); if not, where in `source` it begins.
    inline ::testing::AssertionResult roundsOf(const std::string &recorded, const std::string &source)
    {
        for (size_t at = 0; at < recorded.size(); at += source.size())
        {
            const size_t n = std::min(source.size(), recorded.size() - at);
            if (recorded.compare(at, n, source, 0, n) != 0)
            {
                const size_t begins = source.find(recorded.substr(0, 8));
                return ::testing::AssertionFailure() << "the recording differs from the file in its round from byte " << at << "; it begins at byte "
                                                     << (begins == std::string::npos ? -1 : (long)begins) << " of the file";
            }
        }
        return ::testing::AssertionSuccess();
    }

    // Where the log says that the run's time limit of `limit` s ended it ("Timeout is over!
    // (2s >= 2s) Stopping."), or npos. The seconds said first are those passed when the run
    // looked, which a loaded machine can make one more than the limit.
    inline size_t timeLimitSaid(const std::string &log, int limit)
    {
        const std::string said = "Timeout is over! (", stopping = "s >= " + std::to_string(limit) + "s) Stopping.";
        for (size_t at = log.find(said); at != std::string::npos; at = log.find(said, at + 1))
        {
            size_t digits = at + said.size();
            while (digits < log.size() && std::isdigit((unsigned char)log[digits]))
                digits++;
            if (digits > at + said.size() && log.compare(digits, stopping.size(), stopping) == 0)
                return at;
        }
        return std::string::npos;
    }

    // Runs python3 (the system one, with numpy and PIL) on a script with arguments.
    inline ProgramResult python(const std::vector<std::string> &args)
    {
        std::vector<std::string> argv = {"/usr/bin/python3"};
        argv.insert(argv.end(), args.begin(), args.end());
        return test_support::runProgram(argv);
    }

    inline std::string scriptPath(const std::string &name) { return std::string(TESSARY_SOURCE_DIR) + "/tests/cli/" + name; }

    // PIL's opinion of a JPEG: "JPEG <width> <height>" or an error text.
    inline std::string jpegInfo(const std::string &bytes)
    {
        TempDir dir;
        test_support::writeFile(dir.file("x.jpeg"), bytes);
        ProgramResult r = python({"-c", "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1]); im.load()\nprint(im.format, im.size[0], im.size[1])",
                                  dir.file("x.jpeg")});
        std::string out = r.output;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
            out.pop_back();
        return out;
    }

    // Whether python3's json module reads the text as one JSON document.
    inline bool validJson(const std::string &text)
    {
        TempDir dir;
        test_support::writeFile(dir.file("x.json"), text);
        return python({"-m", "json.tool", dir.file("x.json")}).status == 0;
    }
} // namespace test_legacy
