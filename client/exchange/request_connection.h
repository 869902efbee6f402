// The connection a request holds between exchanges: taken from the client's pool for its first
// exchange and kept in the request (TzRequest::connection, TzRequest::connectionPool) until the
// request is deleted, or given back after every exchange when the request says Autoclose.
#ifndef TZC_EXCHANGE_REQUEST_CONNECTION_H_
#define TZC_EXCHANGE_REQUEST_CONNECTION_H_

#include "core/request.h"
#include "transport/connection.h"
#include "transport/connection_target.h"

// The request's connection for its next exchange (PrepareConnection with the request's
// settings); a connection newly taken from `pool` is recorded in the request. Null when none can
// be had. REQUIRES: the request's mutex held.
TzHttpConnection* ConnectionForRequest(TzHttpConnectionList& pool, TzRequest& request,
                                       const TzConnectionTarget& target);

// After an exchange: with Autoclose the request gives its connection back to the pool.
// REQUIRES: the request's mutex held.
void ReleaseAfterExchange(TzRequest& request);

#endif  // TZC_EXCHANGE_REQUEST_CONNECTION_H_
