#include "common/dsp/io/recording_file.h"
#include "core/logger.h"
#include "utils/result_file.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dsp
{
    namespace
    {
        bool isStream(mode_t mode) { return S_ISFIFO(mode) || S_ISCHR(mode); }

        // Opens the named pipe or device `path` names (a link to one included: /dev/stdout),
        // as it is: nothing is created or emptied. -1 when `path` is no such thing, which
        // `refused` tells from a stream that could not be opened.
        int openStream(const std::string &path, bool &refused)
        {
            refused = false;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0 || !isStream(st.st_mode))
                return -1;
            // A writer's open of a pipe waits for its reader, as a recorder writing to one must.
            const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            if (fd < 0)
            {
                refused = true;
                return -1;
            }
            // Replaced by something else meanwhile: that is not written into.
            if (::fstat(fd, &st) != 0 || !isStream(st.st_mode))
            {
                ::close(fd);
                return -1;
            }
            return fd;
        }
    } // namespace

    RecordingFile::RecordingFile() : std::ostream(nullptr) {}

    RecordingFile::~RecordingFile() { close(); }

    bool RecordingFile::is_open() const { return d_buffer && d_buffer->is_open(); }

    bool RecordingFile::open(const std::string &path)
    {
        const std::string extension = std::filesystem::path(path).extension().string();
        return open(path.substr(0, path.size() - extension.size()), extension);
    }

    bool RecordingFile::open(const std::string &base, const std::string &extension)
    {
        close();
        rdbuf(nullptr);
        d_buffer.reset();
        d_path.clear();

        const std::string asked = base + extension;
        struct stat st;
        if (::lstat(asked.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        {
            errno = EISDIR;
            return false;
        }
        bool refused = false;
        std::string chosen = asked;
        int fd = openStream(asked, refused);
        if (fd < 0 && refused)
            return false;
        if (fd < 0)
            fd = corvane::createFirstFree(base, extension, chosen);
        if (fd < 0)
            return false;
        if (chosen != asked)
            logger->warn("%s holds an earlier recording, which is kept", asked.c_str());

        d_buffer = std::make_unique<__gnu_cxx::stdio_filebuf<char>>(fd, std::ios::out | std::ios::binary);
        if (!d_buffer->is_open())
        {
            const int err = errno;
            d_buffer.reset();
            ::close(fd);
            errno = err;
            return false;
        }
        rdbuf(d_buffer.get()); // also clears the state
        d_path = chosen;
        return true;
    }

    bool RecordingFile::close()
    {
        if (!is_open())
            return true;
        errno = 0;
        if (d_buffer->close() == nullptr)
        {
            setstate(std::ios::failbit);
            return false;
        }
        return true;
    }
} // namespace dsp
