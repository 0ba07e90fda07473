/*
 * Registers request handlers with an NNG HTTP server and sends their replies. Both functions carry
 * an NNG result code from step to step, skip the remaining steps after the first failure, and
 * release what has not been handed over. On success the server owns the handler or the response.
 */
#include "core/net/nng_http.h"

#include "core/logger.h"

#include <nng/nng.h>
#include <nng/supplemental/http/http.h>

namespace corvane::net
{
    nng_http_handler *addHttpHandler(nng_http_server *server, const HttpHandlerSpec &spec)
    {
        nng_http_handler *h = nullptr;
        int rv = nng_http_handler_alloc(&h, spec.path, spec.callback);
        if (rv == 0)
            rv = nng_http_handler_set_method(h, spec.method);
        if (rv == 0 && spec.tree)
            rv = nng_http_handler_set_tree(h);
        if (rv == 0 && spec.max_body > 0)
            rv = nng_http_handler_collect_body(h, true, spec.max_body);
        // Tracks who must release spec.data: once set_data succeeds, freeing the handler does it;
        // before that, this function must. This way a failure at any step frees the data exactly
        // once.
        bool data_given = false;
        if (rv == 0 && spec.data)
        {
            rv = nng_http_handler_set_data(h, spec.data, spec.free_data);
            data_given = rv == 0;
        }
        if (rv == 0)
            rv = nng_http_server_add_handler(server, h);
        if (rv == 0)
            return h;
        if (h)
            nng_http_handler_free(h); // releases data it was given
        if (spec.data && !data_given && spec.free_data)
            spec.free_data(spec.data);
        logger->error("Could not serve %s : %s", spec.path, nng_strerror(rv));
        return nullptr;
    }

    void replyHttp(nng_aio *aio, uint16_t status, const char *content_type, const void *body, size_t size)
    {
        nng_http_res *res = nullptr;
        int rv;
        // An empty 404 gets the library's page and ignores content_type; an empty 200 takes the
        // other branch and stays empty.
        if (size == 0 && status >= 400)
            rv = nng_http_res_alloc_error(&res, status);
        else
        {
            rv = nng_http_res_alloc(&res);
            if (rv == 0)
                rv = nng_http_res_set_status(res, status);
            if (rv == 0 && size > 0) // the library refuses a copy of nothing
                rv = nng_http_res_copy_data(res, body, size);
            if (rv == 0 && content_type)
                rv = nng_http_res_set_header(res, "Content-Type", content_type);
        }
        if (rv != 0)
        {
            if (res)
                nng_http_res_free(res);
            // The request is finished even when no response could be built, with the error code in
            // place of one.
            nng_aio_finish(aio, rv);
            return;
        }
        // The response now goes to the server, so it is not freed here.
        nng_aio_set_output(aio, 0, res);
        nng_aio_finish(aio, 0);
    }
} // namespace corvane::net
