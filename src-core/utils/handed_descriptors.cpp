#include "utils/handed_descriptors.h"

#include <sys/stat.h>

namespace corvane
{
    namespace
    {
        struct Handed
        {
            int fd;
            dev_t device;
            ino_t inode;
        };
        constexpr int MOST_HANDED = 256;
        Handed handed[MOST_HANDED];
        int handed_count = 0;

        // Taken as this library loads, before the program opens anything of its own. What is
        // closed on exec was opened here already (by a library's own start), not handed.
        __attribute__((constructor)) void noteHandedDescriptors()
        {
            forEachOpenDescriptor([](int fd) {
                const int flags = ::fcntl(fd, F_GETFD);
                struct stat st;
                if (flags >= 0 && (flags & FD_CLOEXEC) == 0 && handed_count < MOST_HANDED && ::fstat(fd, &st) == 0)
                    handed[handed_count++] = {fd, st.st_dev, st.st_ino};
            });
        }
    } // namespace

    bool handedAtStart(int fd)
    {
        for (int i = 0; i < handed_count; i++)
            if (handed[i].fd == fd)
            {
                struct stat st;
                return ::fstat(fd, &st) == 0 && st.st_dev == handed[i].device && st.st_ino == handed[i].inode;
            }
        return false;
    }
} // namespace corvane
