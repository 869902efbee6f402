// Taking a request's connection from the pool and giving it back.
#include "exchange/request_connection.h"

TzHttpConnection* ConnectionForRequest(TzHttpConnectionList& pool, TzRequest& request,
                                       const TzConnectionTarget& target) {
  // The request's transport settings are copied for PrepareConnection. It also receives the
  // connection the request already holds, which may be null.
  TzConnectionSettings settings;
  settings.ssl = request.ssl;
  settings.connectionTimeOut = request.connectionTimeOut;
  settings.replyTimeOut = request.replyTimeOut;
  settings.certificate = request.certificate;
  settings.caFile = request.caFile;
  settings.keyFile = request.keyFile;
  settings.socketLog = request.socketLog;
  settings.ssoPrincipal = request.ssoPrincipal;
  TzHttpConnection* connection = PrepareConnection(pool, request.connection, settings, target);
  // A connection is recorded only when the request had none, together with the pool it must be
  // given back to.
  if (connection != nullptr && request.connection == nullptr) {
    request.connection = connection;
    request.connectionPool = &pool;
  }
  return connection;
}

void ReleaseAfterExchange(TzRequest& request) {
  // Without Autoclose the connection stays with the request for its next exchange. With no
  // recorded pool the pointer is still cleared.
  if (!request.autoclose || request.connection == nullptr) return;
  if (request.connectionPool != nullptr) request.connectionPool->Release(request.connection);
  request.connection = nullptr;
}
