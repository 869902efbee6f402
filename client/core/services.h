// What the request core needs of the layers above it (the local objects, the transport, the
// server exchange and the table of local commands), reached through a table of functions that the
// top of the library fills once when it is loaded (client/commands.cc). Core links nothing above
// itself: it knows those layers only by the incomplete types named here.
#ifndef TZC_CORE_SERVICES_H_
#define TZC_CORE_SERVICES_H_

#include <span>

class TzRequest;
struct TzOutput;
struct TzLocalCommand;
class TzLocalContainer;
class TzHttpConnectionList;
class TzHttpConnection;

struct TzServices {
  // Every local command of the library, sorted by class, then command.
  std::span<const TzLocalCommand> (*localCommands)() = nullptr;
  // Sends the request's command buffer to the server in one exchange. True on success; on
  // failure the request error says why. REQUIRES: the request's mutex held.
  bool (*sendCommands)(TzRequest& request, bool stopOnError, const TzOutput& output) = nullptr;
  // A new, empty container of local objects (null when there is no memory), and its deletion
  // with every object in it.
  TzLocalContainer* (*makeContainer)() = nullptr;
  void (*deleteContainer)(TzLocalContainer* container) = nullptr;
  // The client's pool of server connections: made with the client (null when there is no
  // memory), deleted with it, purged of idle connections after each new request, emptied of
  // every connection no request holds when the library is released, and given a request's
  // connection back (one use fewer; the connection stays pooled).
  TzHttpConnectionList* (*makeConnectionPool)() = nullptr;
  void (*deleteConnectionPool)(TzHttpConnectionList* pool) = nullptr;
  void (*purgeConnectionPool)(TzHttpConnectionList& pool) = nullptr;
  void (*emptyConnectionPool)(TzHttpConnectionList& pool) = nullptr;
  void (*releaseConnection)(TzHttpConnectionList& pool, TzHttpConnection* connection) = nullptr;
};

// Installs the table, which must live as long as the process; every function of it must be set.
// The top of the library calls it once, before any entry point can run.
void InstallServices(const TzServices& services);

// The installed table. Throws std::logic_error when none is installed (a program linked without
// the top of the library): the entry points turn that into their failure values instead of
// calling through a null pointer.
const TzServices& Services();

#endif  // TZC_CORE_SERVICES_H_
