#include "dsp/io/nng_endpoint.h"

#include "core/logger.h"
#include "core/net/listen_address.h"
#include "dsp/block_settings.h"

namespace corvane::ndsp
{
    NNGBlock::NNGBlock(std::string id, std::vector<BlockIO> inputs, std::vector<BlockIO> outputs)
        : Block(std::move(id), std::move(inputs), std::move(outputs))
    {
        setting_table = {
            boundSetting("address", "string", address).fixedWhileRunning(),
            boundSetting("port", "int", port, readIntSetting).fixedWhileRunning(),
        };
    }

    std::string NNGBlock::url() const { return net::tcpUrl(address, port); }

    void NNGBlock::start()
    {
        // Checked before anything is opened, so a refused start cannot leave a second socket
        // holding the port nor lose the handles of the running one.
        if (is_running || block_thread.joinable())
            throw TESSARY_ERROR("Block wasn't properly stopped before start() was called again!");

        // A port out of range is the block's error, as a refused connection is.
        std::string where, failure;
        try
        {
            where = url();
        }
        catch (std::exception &e)
        {
            failure = e.what();
        }
        if (failure.empty())
        {
            logger->info("Opening TCP socket on %s", where.c_str());
            int rv = open_raw();
            if (rv == 0)
            {
                open = true;
                failure = connect(where);
            }
            else
                failure = std::string("Could not open NNG socket : ") + nng_strerror(rv);
        }

        Block::start();
        // After the base start, whose init() would not clear it but whose callers read it
        // right after.
        block_error = failure;
        if (!failure.empty())
            logger->error("%s", failure.c_str());
    }

    void NNGBlock::stop(bool stop_proper, bool force)
    {
        Block::stop(stop_proper, force);
        close_socket();
    }

    void NNGBlock::close_socket()
    {
        if (!open)
            return;
        disconnect();
        nng_close(socket);
        socket = NNG_SOCKET_INITIALIZER;
        open = false;
    }
} // namespace corvane::ndsp
