// The server-side objects that the server hands to tzdotnet: one command sent to a .NET service,
// the command object of a .NET procedure, and one page-render call. The server implements these
// classes and owns every object; the bridge only calls their virtual operations during the call
// that received the pointer. The order of the virtual operations is the vtable layout both sides
// agree on, so operations are never reordered, and unused slots stay as placeholders.
//
// Text crosses as NUL-terminated UTF-8. A text-returning operation takes (buffer, size, needed):
// it stores the full length of the text (without the NUL) in *needed and copies as much as fits,
// NUL-terminated, into buffer when size > 0; the bridge calls again with a buffer of needed + 1
// bytes when the first one was too small. Operations must not let exceptions escape; the bridge
// catches any that do and reports the call as failed.
#ifndef TZ_DOTNET_INTERFACES_H_
#define TZ_DOTNET_INTERFACES_H_

// Origin codes of a command, as GetSource and IsCommand use them.
enum TzCommandSource {
  kTzSourceClient = 0,
  kTzSourceBrowser = 1,
  kTzSourceProcedure = 2,
  kTzSourceService = 3,
  kTzSourceServer = 4,
};

// One command sent to a .NET service (TzsCommand), also used for the service's initialisation
// and exit.
class TzServiceCommand {
 public:
  virtual void SetError(const char* text, int code, const char* info) = 0;               // 0
  virtual bool Execute(const char* command, char* buffer, int size, int* needed) = 0;    // 1
  virtual void GetSessionId(char* buffer, int size, int* needed) = 0;                    // 2
  virtual void GetClass(char* buffer, int size, int* needed) = 0;                        // 3
  virtual void GetCommand(char* buffer, int size, int* needed) = 0;                      // 4
  virtual void GetInContainer(char* buffer, int size, int* needed) = 0;                  // 5
  virtual void GetOutContainer(char* buffer, int size, int* needed) = 0;                 // 6
  virtual void GetLanguage(char* buffer, int size, int* needed) = 0;                     // 7
  virtual void GetMachineName(char* buffer, int size, int* needed) = 0;                  // 8
  virtual void GetMachineUser(char* buffer, int size, int* needed) = 0;                  // 9
  virtual void GetError(const char* name, char* buffer, int size, int* needed) = 0;      // 10
  virtual int GetNumParameters() = 0;                                                    // 11
  virtual int GetSource() = 0;                                                           // 12
  virtual bool ParameterExists(const char* name) = 0;                                    // 13
  virtual void GetParameter(const char* name, char* buffer, int size, int* needed) = 0;  // 14
  virtual void GetParameterName(int index, char* buffer, int size, int* needed) = 0;     // 15
  virtual void AddHttpHeader(const char* name, const char* value) = 0;                   // 16
  virtual void Unused17() {}                                                             // 17
  virtual void Unused18() {}                                                             // 18
  // cls or command may be null (any); source is one of TzCommandSource.
  virtual bool IsCommand(const char* cls, const char* command, int source) = 0;  // 19

 protected:
  ~TzServiceCommand() = default;  // the server owns and deletes its objects
};

// The command object handed to a .NET procedure (TzRunDotnetClass).
class TzDotnetCommand {
 public:
  virtual void Unused0() {}                     // 0
  virtual void Unused1() {}                     // 1
  virtual void SetError(const char* text) = 0;  // 2
  virtual void SetErrorEx(const char* text, const char* cls, int code,
                          const char* info) = 0;                                         // 3
  virtual bool Execute(const char* command, char* buffer, int size, int* needed) = 0;    // 4
  virtual void GetSessionId(char* buffer, int size, int* needed) = 0;                    // 5
  virtual void GetService(char* buffer, int size, int* needed) = 0;                      // 6
  virtual void GetClass(char* buffer, int size, int* needed) = 0;                        // 7
  virtual void GetCommand(char* buffer, int size, int* needed) = 0;                      // 8
  virtual void GetInContainer(char* buffer, int size, int* needed) = 0;                  // 9
  virtual void GetOutContainer(char* buffer, int size, int* needed) = 0;                 // 10
  virtual void GetLanguage(char* buffer, int size, int* needed) = 0;                     // 11
  virtual void GetError(const char* name, char* buffer, int size, int* needed) = 0;      // 12
  virtual int GetNumParameters() = 0;                                                    // 13
  virtual int GetSource() = 0;                                                           // 14
  virtual bool ParameterExists(const char* name) = 0;                                    // 15
  virtual void GetParameter(const char* name, char* buffer, int size, int* needed) = 0;  // 16
  virtual void GetParameterName(int index, char* buffer, int size, int* needed) = 0;     // 17

 protected:
  ~TzDotnetCommand() = default;
};

// One page-render call (TzsRender). Texts it returns stay valid for the whole call.
class TzRendererInt {
 public:
  virtual const void* GetInputBuffer() = 0;           // 0
  virtual int GetInputLength() = 0;                   // 1
  virtual const char* GetInputEncoding() = 0;         // 2
  virtual const char* GetPageName() = 0;              // 3
  virtual void* AllocateOutput(int length) = 0;       // 4: owned by the renderer; null when refused
  virtual void Unused5() {}                           // 5
  virtual void Unused6() {}                           // 6
  virtual const char* GetSessionId() = 0;             // 7
  virtual const char* GetAppName() = 0;               // 8
  virtual void SetError(const char* text) = 0;        // 9
  virtual void SetContentType(const char* text) = 0;  // 10
  virtual void Unused11() {}                          // 11
  virtual void ReleaseInput() = 0;                    // 12

 protected:
  ~TzRendererInt() = default;
};

#endif  // TZ_DOTNET_INTERFACES_H_
