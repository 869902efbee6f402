// The exported functions of libtzdotnet.so, the library the application server loads to run
// .NET services and procedures (hosted on Mono). The server calls TzInitDotnet first. Any thread
// may call any function; each function returns its result and never lets an exception escape.
// Pointers to server objects are only used during the call that receives them.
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
