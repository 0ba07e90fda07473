#pragma once

#include "dsp/block.h"

#include <nng/nng.h>

#include <string>

namespace corvane::ndsp
{
    // What both NNG blocks share: the "address" and "port" settings, which a running block
    // shows as unchangeable, the tcp:// URL they make, and a socket opened at start and
    // closed at stop. A socket that cannot be opened or connected leaves block_error set;
    // the block still runs, without the socket.
    class NNGBlock : public Block
    {
    public:
        std::string address = "0.0.0.0";
        int port = 8888;

        std::string url() const;
        void start() override;
        void stop(bool stop_proper = false, bool force = false) override;

    protected:
        NNGBlock(std::string id, std::vector<BlockIO> inputs, std::vector<BlockIO> outputs);

        nng_socket socket = NNG_SOCKET_INITIALIZER;
        bool open = false;

        // Opens socket in its protocol's raw form; an NNG error code.
        virtual int open_raw() = 0;
        // Listens or dials on url once the socket is open; what failed, or empty.
        virtual std::string connect(const std::string &url) = 0;
        // Closes what connect() made.
        virtual void disconnect() = 0;
        // Called by the destructor of every subclass: disconnect() is its own there.
        void close_socket();
    };
} // namespace corvane::ndsp
