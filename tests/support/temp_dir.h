#pragma once

// A fresh directory below the system's temporary directory, removed with everything in it
// when the object goes away.

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace test_support
{
    namespace temp_dir_detail
    {
        // A death-test child ends with std::exit, which skips the destructors of the test
        // body: directories it made are removed at exit instead. Each is removed only by the
        // process that made it, so a forked child never takes its parent's.
        struct Registry
        {
            std::mutex mtx;
            std::map<std::string, pid_t> live;
        };
        inline Registry &registry()
        {
            static Registry *r = new Registry; // never destroyed: still there for the exit handler
            return *r;
        }
        inline void removeLeftOvers()
        {
            Registry &r = registry();
            std::lock_guard<std::mutex> lock(r.mtx);
            for (auto &[path, owner] : r.live)
            {
                std::error_code ec;
                if (owner == getpid())
                    std::filesystem::remove_all(path, ec);
            }
        }
        inline void track(const std::string &path)
        {
            static const bool handler = std::atexit(removeLeftOvers) == 0;
            (void)handler;
            Registry &r = registry();
            std::lock_guard<std::mutex> lock(r.mtx);
            r.live[path] = getpid();
        }
        inline void untrack(const std::string &path)
        {
            Registry &r = registry();
            std::lock_guard<std::mutex> lock(r.mtx);
            r.live.erase(path);
        }
    } // namespace temp_dir_detail

    class TempDir
    {
    public:
        TempDir() : TempDir(std::filesystem::temp_directory_path().string()) {}
        // Below `parent` instead (a folder on another kind of file system).
        explicit TempDir(const std::string &parent)
        {
            std::string name = (std::filesystem::path(parent) / "tessary-test-XXXXXX").string();
            if (mkdtemp(name.data()) == nullptr)
                throw std::runtime_error("could not make a temporary directory from " + name);
            path = name;
            temp_dir_detail::track(path);
        }
        ~TempDir()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
            temp_dir_detail::untrack(path);
        }
        TempDir(const TempDir &) = delete;
        TempDir &operator=(const TempDir &) = delete;

        // A path inside the directory.
        std::string file(const std::string &name) const { return path + "/" + name; }

        std::string path;
    };

    // A path in a directory of this process's own, made on first use and removed when the
    // process ends: the scratch files of programs (benchmarks) with no test to scope a TempDir.
    inline std::string processScratchFile(const std::string &name)
    {
        static const TempDir dir;
        return dir.file(name);
    }
} // namespace test_support
