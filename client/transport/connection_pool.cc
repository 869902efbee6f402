// The transport's side of the client's connection pool: made with the client, purged after
// each new request, and given connections back by requests as they are deleted.
#include "core/client.h"
#include "transport/connection.h"

void TzConnectionPoolDeleter::operator()(TzHttpConnectionList* pool) const { delete pool; }

TzConnectionPoolPtr MakeConnectionPool() { return TzConnectionPoolPtr(new TzHttpConnectionList); }

void PurgeConnectionPool(TzHttpConnectionList& pool) { pool.Purge(); }

void ReleasePooledConnection(TzHttpConnectionList& pool, TzHttpConnection* connection) {
  pool.Release(connection);
}
