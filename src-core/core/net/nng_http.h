#pragma once

#include <cstddef>
#include <cstdint>

struct nng_aio;
struct nng_http_handler;
struct nng_http_server;

namespace corvane::net
{
    // One request handler of an NNG HTTP server.
    struct HttpHandlerSpec
    {
        const char *path;
        const char *method;
        void (*callback)(nng_aio *);
        bool tree = false;            // also every path below `path`
        size_t max_body = 0;          // bodies collected up to this size (larger: 400); 0 keeps the library's choice
        void *data = nullptr;         // what nng_http_handler_get_data returns to the callback
        void (*free_data)(void *) = nullptr; // releases `data` with the handler
    };

    // Adds the handler to the server, which owns it from then on, and returns it. Null, with
    // the reason logged, when it could not be added; `data` is then released with free_data.
    nng_http_handler *addHttpHandler(nng_http_server *server, const HttpHandlerSpec &spec);

    // Completes a request. With a body: that body with the status and "Content-Type"; without
    // one, an error status gets the library's error page. Every path through a handler must
    // end here: a request left open would hold its client for ever.
    void replyHttp(nng_aio *aio, uint16_t status, const char *content_type, const void *body, size_t size);
} // namespace corvane::net
