#pragma once

// Test servers on the loopback interface (127.0.0.1 only).

#include "support/processes.h"

#include <cstdio>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace test_support
{
    // A loopback port of a socket of `type` (TCP unless told) that nobody uses right now
    // (bound, then released); -1 when none could be had.
    inline int freeLoopbackPort(int type = SOCK_STREAM)
    {
        int fd = socket(AF_INET, type, 0);
        if (fd < 0)
            return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = 0;
        socklen_t len = sizeof(addr);
        int port = -1;
        if (bind(fd, (sockaddr *)&addr, sizeof(addr)) == 0 && getsockname(fd, (sockaddr *)&addr, &len) == 0)
            port = ntohs(addr.sin_port);
        close(fd);
        return port;
    }

    // A TCP socket listening on a free loopback port (written to `port`), which accepts
    // nothing by itself: connections wait in its queue. -1 when none could be had.
    inline int listeningLoopbackSocket(int *port, int backlog = 16, int type_flags = 0)
    {
        int fd = socket(AF_INET, SOCK_STREAM | type_flags, 0);
        if (fd < 0)
            return -1;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        if (bind(fd, (sockaddr *)&addr, sizeof(addr)) != 0 || listen(fd, backlog) != 0 || getsockname(fd, (sockaddr *)&addr, &len) != 0)
        {
            close(fd);
            return -1;
        }
        *port = ntohs(addr.sin_port);
        return fd;
    }

    // A server program that binds a free loopback port itself and announces it as its first
    // output line, "PORT <n>"; stopped with the object. port stays 0 when no such line came.
    class LoopbackServer
    {
        ChildProcess process;

    public:
        int port = 0;

        explicit LoopbackServer(const std::vector<std::string> &argv) : process(argv)
        {
            std::string line = process.readLine();
            if (std::sscanf(line.c_str(), "PORT %d", &port) != 1 || port <= 0)
            {
                port = 0;
                process.stop();
            }
        }

        void stop() { process.stop(); }

        std::string url(const std::string &path, const std::string &scheme = "http") const
        {
            return scheme + "://127.0.0.1:" + std::to_string(port) + path;
        }
    };

    // The arguments of a LoopbackServer that serves the files of `folder` over HTTP, as any
    // web server would (Python's http.server: 404 for a missing file).
    inline std::vector<std::string> fileServerArgs(const std::string &folder)
    {
        return {"/usr/bin/python3", "-c",
                "import http.server,functools,sys\n"
                "h=functools.partial(http.server.SimpleHTTPRequestHandler,directory=sys.argv[1])\n"
                "s=http.server.ThreadingHTTPServer(('127.0.0.1',0),h)\n"
                "print('PORT',s.server_address[1],flush=True)\n"
                "s.serve_forever()",
                folder};
    }
} // namespace test_support
