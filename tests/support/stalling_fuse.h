#pragma once

// A file on a FUSE file system whose server takes the reads past a byte offset and does not
// answer them until the test releases them (see stalling_fuse/stalling_fuse.py), as a network
// file system's server that stopped answering. Unlike a read stalled inside the process (see
// stalling_reads.h), a read the server took holds its thread in the kernel, where not even
// the end of the process frees it, until the server answers. Needs /dev/fuse and the right to
// mount (root): usable() says whether it mounted. Built on TESSARY_SOURCE_DIR.

#include "support/processes.h"
#include "support/temp_dir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace test_support
{
    class StallingFuse
    {
    public:
        // `source`'s bytes, served from a mount made here, stalling from byte `stall_at` on.
        StallingFuse(const std::string &source, long long stall_at)
        {
            std::filesystem::create_directory(mountpoint);
            SpawnOptions options;
            options.capture_stdout = true;
            options.capture_stderr = true;
            options.end_with_parent = true; // its end aborts the mount, freeing whatever it held
            server = spawn({"/usr/bin/python3", TESSARY_SOURCE_DIR "/tests/support/stalling_fuse/stalling_fuse.py", mountpoint, source,
                            std::to_string(stall_at), dir.file("stalled"), dir.file("released")},
                           options);
            // The server names the mount point once it is mounted, or ends.
            std::string said;
            char c;
            while (server.pid > 0 && ::read(server.out_fd, &c, 1) == 1 && c != '\n')
                said += c;
            mounted = said == mountpoint;
            file_path = mountpoint + "/" + std::filesystem::path(source).filename().string();
        }
        ~StallingFuse()
        {
            release();
            if (server.pid > 0)
            {
                ::kill(server.pid, SIGKILL);
                ::waitpid(server.pid, nullptr, 0);
            }
            if (server.out_fd >= 0)
                ::close(server.out_fd);
            ::umount2(mountpoint.c_str(), MNT_DETACH);
        }
        StallingFuse(const StallingFuse &) = delete;
        StallingFuse &operator=(const StallingFuse &) = delete;

        bool usable() const { return mounted; }
        // The file as the program opens it.
        const std::string &path() const { return file_path; }
        // Whether a read is held.
        bool stalled() const { return std::filesystem::exists(dir.file("stalled")); }
        // Answers every read held, and every later one past the offset, with EIO.
        void release() const { std::ofstream(dir.file("released")).flush(); }

    private:
        TempDir dir;
        const std::string mountpoint = dir.file("mount");
        std::string file_path;
        Spawned server;
        bool mounted = false;
    };
} // namespace test_support
