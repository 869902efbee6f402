// The exported functions of libtzdotnet.so, the library the application server loads to run
// .NET services and procedures (hosted on Mono). The server calls TzInitDotnet first. Each
// function returns its result and never lets an exception escape. Pointers to server objects are
// only used during the call that receives them.
//
// Threads. Any thread may call any function, several threads at once, and a thread may call the
// bridge again from within a call (from a server operation a service or procedure runs). A
// thread's first call attaches it to the runtime until the thread ends. Between calls, and while
// the server's own operations run for managed code, the thread does not hold up the runtime's
// collections: the server may let it wait for work, or for a lock whose holder runs .NET code,
// as long as it likes. While the server's code runs on such a thread, the runtime may interrupt
// it briefly with a signal to stop it for a collection, so its blocking system calls may report
// EINTR and must be retried. A call running in a domain cannot unload that domain (the unload is
// refused with a message), and the server must not end a thread, or unload this library, while
// a call is running.
//
// Messages about managed exceptions and failed loads are written to standard output, one line
// each.
#ifndef TZ_DOTNET_H_
#define TZ_DOTNET_H_

#include "tz_dotnet_interfaces.h"

#if defined(__GNUC__)
#define TZ_DOTNET_EXPORT __attribute__((visibility("default")))
#else
#define TZ_DOTNET_EXPORT
#endif

extern "C" {

// Stores the server installation directory (given with a trailing separator, which is dropped):
// the application base of every domain the bridge creates. Starts the runtime. Returns 1.
TZ_DOTNET_EXPORT int TzInitDotnet(const char* tamzo_dir);

// Unloads every application domain (waiting for calls running in them); every service is
// unloaded with its domain.
TZ_DOTNET_EXPORT void TzFreeDotnet(void);

// Unloads the domain of that type and name, once the calls running in it have returned.
TZ_DOTNET_EXPORT void TzDotnetUnloadDomain(const char* domain_type, const char* domain_name);

// Runs a .NET procedure once. procedure is "TYPE::NAME::path/assembly.dll[:Class]": the domain
// (TYPE, NAME) is created when it does not exist yet and stays for later calls. Returns 1 when
// the procedure ran, 0 otherwise.
TZ_DOTNET_EXPORT int TzRunDotnetClass(const char* procedure, TzDotnetCommand* command);

// Routes one command to the service named by its parameter TZ_DOTNET_SERVICE_NAME: SYSTEM /
// TZ_INIT_SERVICE from the server loads and initialises it (path in TZ_DOTNET_SERVICE_PATH),
// SYSTEM / TZ_EXIT_SERVICE shuts it down, anything else is passed to its Command. 1 or 0.
TZ_DOTNET_EXPORT int TzsCommand(TzServiceCommand* command);

// Lets the loaded service service_name render a page. 1 or 0 (the reason is passed to the
// renderer's SetError).
TZ_DOTNET_EXPORT int TzsRender(TzRendererInt* renderer, const char* service_name);

}  // extern "C"

#endif  // TZ_DOTNET_H_
