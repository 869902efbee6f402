// OBJECT commands on file and binary objects: FILE_ and BINARY_ commands, and the file and
// binary cases of CREATE and COPY. Paths come from the caller and are used as given; generated
// names come from MakeTempFileName and never repeat within the process.
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "base/file_util.h"
#include "base/lzhuf.h"
#include "objects/object_command_util.h"
#include "objects/object_commands.h"

using objcmd::Fail;
using objcmd::Param;
using objcmd::ParamUpper;

namespace {

// The part of a source of `size` bytes that a byte range selects: a negative offset counts as
// 0, a count of -1 means up to the end, other negative counts are bad (`bad_count`) unless the
// range is empty anyway.
struct ByteRange {
  // Start of the selected bytes, never below 0.
  int64_t offset = 0;
  // Number of bytes selected, or 0 when nothing is selected.
  int64_t length = 0;
  // Set only when count is below -1 and the source still has bytes from the offset on.
  bool badCount = false;
};

// With size 10: offset 4 and count -1 give {4, 6}; count 3 gives {4, 3}; count 20 gives {4, 6}.
// Offset 12 gives {12, 0}, offset -5 counts as 0, and offset 0 with count -2 gives {0, 0, bad}.
// With size 0, count -2 is not bad.
ByteRange SelectRange(int64_t size, int64_t offset, int64_t count) {
  ByteRange range;
  range.offset = offset < 0 ? 0 : offset;
  if (size <= 0 || range.offset >= size) return {range.offset, 0, false};
  range.length = size - range.offset;
  if (count < -1) return {range.offset, 0, true};
  if (count != -1 && count < range.length) range.length = count;
  return range;
}

// The persist flag of a PERSIST value: empty gives true, otherwise whether its number is not 0.
bool PersistFlag(const std::string& value) { return value.empty() || ParseDecimal(value) != 0; }

// Generates a new empty file from DIRECTORY, EXTENSION, PREFIX and SUFFIX (the request's
// temporary directory when DIRECTORY is absent; present and empty, it is the current
// directory). On failure sets OBJECT 128 with every part.
std::optional<std::string> GenerateFileName(TzRequest& request, const TzServerCommand& command,
                                            std::string_view name) {
  // A DIRECTORY that is present but empty is passed on as an empty string rather than replaced by
  // tempDir.
  const std::string directory =
      command.Exists("DIRECTORY") ? Param(command, "DIRECTORY") : request.tempDir;
  const std::string extension = Param(command, "EXTENSION");
  const std::string prefix = Param(command, "PREFIX");
  const std::string suffix = Param(command, "SUFFIX");
  std::optional<std::string> path = MakeTempFileName(directory, extension, prefix, suffix);
  // The OBJECT error lists every part. nullopt is returned after it is set, so callers only need
  // to return false.
  if (!path) {
    std::string info = "obj:";
    info.append(name).append(" - dir:").append(directory).append(" - ext:").append(extension);
    info.append(" - prefix:").append(prefix).append(" - suffix:").append(suffix);
    Fail(request, object_error::kFileName, info);
  }
  return path;
}

// Builds the info text of two-object errors, with "dest:" first.
std::string Pair(std::string_view destination, std::string_view source) {
  std::string info = "dest:";
  info.append(destination).append(" - src:").append(source);
  return info;
}

TzObjFile* LookupFile(TzRequest& request, const std::string& name) {
  // Callers return false at once when this is null.
  return LookupAs<TzObjFile>(request, name, obj_type::kFile);
}

TzObjBinary* LookupBinary(TzRequest& request, const std::string& name) {
  return LookupAs<TzObjBinary>(request, name, obj_type::kBinary);
}

// Offsets and counts of the BINARY_ commands: 32-bit, 0 and -1 when absent.
int64_t BinaryOffset(const TzServerCommand& command) {
  return command.Exists("OFFSET") ? ParseDecimal(Param(command, "OFFSET")) : 0;
}
int64_t BinaryCount(const TzServerCommand& command) {
  return command.Exists("NUM_BYTES") ? ParseDecimal(Param(command, "NUM_BYTES")) : -1;
}

// ---------------------------------------------------------------- file commands

bool FileSetFilename(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  // A non-empty FILENAME is used as given, and an empty or absent one gets a generated file.
  // Either way, SetPath lets go of the old file first when the path changes.
  const std::string name = Param(command, "NAME");
  TzObjFile* file = LookupFile(request, name);
  if (file == nullptr) return false;
  const std::string& filename = command.Get("FILENAME");
  if (!filename.empty()) {
    file->SetPath(filename);
    return true;
  }
  std::optional<std::string> path = GenerateFileName(request, command, name);
  if (!path) return false;
  file->SetPath(std::move(*path));
  return true;
}

bool FileSetPersist(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  // An empty value gives true, "0" gives false and "7" gives true.
  file->persist = PersistFlag(Param(command, "PERSIST"));
  return true;
}

bool FileGetPathname(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  request.WriteResult(command, file->path(), output);
  return true;
}

bool FileGetDirname(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  // Takes everything before the last separator, so "dir/a.txt" gives "dir". A path without a
  // separator gives an empty result.
  const size_t at = LastPathSeparator(file->path());
  request.WriteResult(command, at == std::string::npos ? std::string() : file->path().substr(0, at),
                      output);
  return true;
}

bool FileGetFilename(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  std::string part = FileNamePart(file->path());
  // Only WITH_EXT=NO strips the extension, and it cuts at the last dot: "a.tar.gz" gives "a.tar"
  // and ".profile" gives an empty name.
  if (ParamUpper(command, "WITH_EXT") == "NO") {
    const size_t dot = part.rfind('.');
    if (dot != std::string::npos) part.erase(dot);
  }
  request.WriteResult(command, part, output);
  return true;
}

bool FileGetExtension(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  const std::string part = FileNamePart(file->path());
  // "a.tar.gz" gives "gz", and a name without a dot gives an empty result.
  const size_t dot = part.rfind('.');
  request.WriteResult(command, dot == std::string::npos ? std::string() : part.substr(dot + 1),
                      output);
  return true;
}

bool FileGetSize(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  // An object without a path reports 0 without asking the file system.
  const uint64_t size = file->path().empty() ? 0 : FileSize(file->path());
  request.WriteResult(command, std::to_string(size), output);
  return true;
}

bool FileRemove(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  // Any value other than YES honours persist. The path stays set after the file is gone.
  file->LetGo(ParamUpper(command, "FORCE") == "YES");
  return true;
}

bool FileCreate(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjFile* file = LookupFile(request, name);
  if (file == nullptr) return false;
  // A file that already exists is left as it is and counts as success.
  if (file->path().empty()) return Fail(request, object_error::kFileName, name);
  if (FileExists(file->path())) return true;
  // Append mode: a file that appears meanwhile is never truncated.
  TzFilePtr created(OpenFileShared(file->path(), "ab"));
  if (!created) return Fail(request, object_error::kFileName, name);
  return true;
}

bool FileClear(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjFile* file = LookupFile(request, name);
  if (file == nullptr) return false;
  // With no path, or no file, the command succeeds without creating anything. Only an existing
  // file is truncated, through "wb".
  if (file->path().empty() || !FileExists(file->path())) return true;
  TzFilePtr truncated(OpenFileShared(file->path(), "wb"));
  if (!truncated) return Fail(request, object_error::kFileClear, name);
  return true;
}

bool FileAppend(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  const std::string source_name = Param(command, "SNAME");
  TzObjFile* file = LookupFile(request, name);
  if (file == nullptr) return false;
  TzObjFile* source = LookupFile(request, source_name);
  if (source == nullptr) return false;
  // File ranges are parsed as 64-bit, unlike the BINARY_ commands. An absent OFFSET gives 0 and an
  // absent NUM_BYTES gives -1.
  const int64_t offset =
      command.Exists("OFFSET") ? objcmd::ParseDecimal64(Param(command, "OFFSET")) : 0;
  const int64_t count =
      command.Exists("NUM_BYTES") ? objcmd::ParseDecimal64(Param(command, "NUM_BYTES")) : -1;
  // AppendFileRange also refuses two spellings of one file.
  if (file->path().empty() || source->path().empty() || file->path() == source->path() ||
      !AppendFileRange(source->path(), file->path(), offset, count)) {
    return Fail(request, object_error::kFileAppend, Pair(name, source_name));
  }
  return true;
}

// Succeeds exactly when NAME is a file object.
bool FileSetAscii(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  // No stream stays open between commands, so there is nothing to close; the file is unchanged.
  return LookupFile(request, Param(command, "NAME")) != nullptr;
}

bool FileExist(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  request.WriteResult(command, FileExists(file->path()) ? "YES" : "NO", output);
  return true;
}

bool FileSetOrigin(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  // CopyFileObject carries this value over to a copy.
  file->origin = Param(command, "ORIGIN");
  return true;
}

bool FileGetOrigin(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjFile* file = LookupFile(request, Param(command, "NAME"));
  if (file == nullptr) return false;
  request.WriteResult(command, file->origin, output);
  return true;
}

// NAME is the source and DNAME the destination. The flag chooses both the codec and the error
// code, and the info text names the destination first.
bool RunCodec(TzRequest& request, TzServerCommand& command, bool compress) {
  const std::string name = Param(command, "NAME");
  const std::string destination_name = Param(command, "DNAME");
  TzObjFile* source = LookupFile(request, name);
  if (source == nullptr) return false;
  TzObjFile* destination = LookupFile(request, destination_name);
  if (destination == nullptr) return false;
  const int code = compress ? object_error::kCompress : object_error::kDecompress;
  const std::string info = Pair(destination_name, name);
  // The same path is refused, so the codec never reads and writes one file.
  if (source->path().empty() || destination->path().empty() ||
      source->path() == destination->path()) {
    return Fail(request, code, info);
  }
  const int result = compress ? LzhufCompressFile(source->path(), destination->path())
                              : LzhufDecompressFile(source->path(), destination->path());
  if (result != kLzhufOk) return Fail(request, code, info);
  return true;
}

bool FileCompress(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return RunCodec(request, command, true);
}

bool FileDecompress(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  return RunCodec(request, command, false);
}

// ---------------------------------------------------------------- binary commands

bool BinaryGetSize(TzRequest& request, TzServerCommand& command, const TzOutput& output) {
  TzObjBinary* binary = LookupBinary(request, Param(command, "NAME"));
  if (binary == nullptr) return false;
  request.WriteResult(command, std::to_string(binary->Size()), output);
  return true;
}

bool BinaryClear(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  TzObjBinary* binary = LookupBinary(request, Param(command, "NAME"));
  if (binary == nullptr) return false;
  binary->Clear();
  return true;
}

bool BinaryAppend(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  const std::string source_name = Param(command, "SNAME");
  TzObjBinary* binary = LookupBinary(request, name);
  if (binary == nullptr) return false;
  const TzObjBinary* source = LookupBinary(request, source_name);
  if (source == nullptr) return false;
  const ByteRange range = SelectRange(source->Size(), BinaryOffset(command), BinaryCount(command));
  // A bad count fails before anything is appended.
  if (range.badCount) return Fail(request, object_error::kBinaryAppend, Pair(name, source_name));
  // An empty range succeeds without touching the destination.
  if (range.length == 0) return true;
  // NAME and SNAME may be the same object. Append then re-points these bytes when it moves its
  // buffer.
  const std::string_view bytes =
      source->Data().substr(static_cast<size_t>(range.offset), static_cast<size_t>(range.length));
  if (!binary->Append(bytes)) {
    return Fail(request, object_error::kBinaryAppend, Pair(name, source_name));
  }
  return true;
}

bool BinarySave(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  const TzObjBinary* binary = LookupBinary(request, name);
  if (binary == nullptr) return false;
  const std::string& filename = command.Get("FILENAME");
  if (filename.empty()) {
    // A missing FILENAME is a bad-parameter error of the REQUEST class, not an OBJECT error.
    return Fail(request, request_error::kBadParameter, "OBJECT:BINARY_SAVE:FILENAME", "REQUEST");
  }
  const std::string info = name + " - " + filename;
  const ByteRange range = SelectRange(binary->Size(), BinaryOffset(command), BinaryCount(command));
  // The file is opened, and so truncated, before the range is used. A bad count or an empty range
  // therefore leaves an empty file and still succeeds.
  TzFilePtr out(OpenFileShared(filename, "wb"));
  if (!out) return Fail(request, object_error::kBinarySave, info);
  const size_t length = range.badCount ? 0 : static_cast<size_t>(range.length);
  const bool written = length == 0 || std::fwrite(binary->Data().data() + range.offset, 1, length,
                                                  out.get()) == length;
  // Closing is evaluated first, so the file is closed even when the write failed, and an error on
  // close also fails the command.
  if (!CloseWrittenFile(out) || !written) {
    return Fail(request, object_error::kBinarySave, info);
  }
  return true;
}

bool BinaryLoad(TzRequest& request, TzServerCommand& command, const TzOutput&) {
  const std::string name = Param(command, "NAME");
  TzObjBinary* binary = LookupBinary(request, name);
  if (binary == nullptr) return false;
  const std::string& filename = command.Get("FILENAME");
  if (filename.empty()) {
    return Fail(request, request_error::kBadParameter, "OBJECT:BINARY_LOAD:FILENAME", "REQUEST");
  }
  const std::string info = name + " - " + filename;
  TzFilePtr in(OpenFileShared(filename, "rb"));
  if (!in) return Fail(request, object_error::kBinaryLoad, info);
  // The size is read after the open succeeded. A range that starts past the end selects nothing.
  const auto size = static_cast<int64_t>(FileSize(filename));
  const ByteRange range = SelectRange(size, BinaryOffset(command), BinaryCount(command));
  // An empty file or range keeps the old content.
  if (range.badCount || range.length == 0) return true;
  // The selected length must fit a binary object, and the read starts at the range's offset.
  if (range.length > TzObjBinary::kMaxSize ||
      std::fseek(in.get(), static_cast<long>(range.offset), SEEK_SET) != 0) {
    return Fail(request, object_error::kBinaryLoad, info);
  }
  const auto length = static_cast<size_t>(range.length);
  // Reset discards the old content before reading, so a short read leaves the object cleared
  // rather than as it was before.
  if (!binary->Reset(range.length) ||
      std::fread(binary->MutableData(), 1, length, in.get()) != length) {
    binary->Clear();
    return Fail(request, object_error::kBinaryLoad, info);
  }
  return true;
}

// Handed out through FileObjectCommands. Each row pairs a class and command name with its handler.
constexpr TzLocalCommand kFileCommands[] = {
    {"OBJECT", "FILE_SET_FILENAME", FileSetFilename, false},
    {"OBJECT", "FILE_SET_PERSIST", FileSetPersist, false},
    {"OBJECT", "FILE_GET_PATHNAME", FileGetPathname, false},
    {"OBJECT", "FILE_GET_DIRNAME", FileGetDirname, false},
    {"OBJECT", "FILE_GET_FILENAME", FileGetFilename, false},
    {"OBJECT", "FILE_GET_EXTENSION", FileGetExtension, false},
    {"OBJECT", "FILE_GET_SIZE", FileGetSize, false},
    {"OBJECT", "FILE_REMOVE", FileRemove, false},
    {"OBJECT", "FILE_CREATE", FileCreate, false},
    {"OBJECT", "FILE_CLEAR", FileClear, false},
    {"OBJECT", "FILE_APPEND", FileAppend, false},
    {"OBJECT", "FILE_EXIST", FileExist, false},
    {"OBJECT", "FILE_SET_ORIGIN", FileSetOrigin, false},
    {"OBJECT", "FILE_GET_ORIGIN", FileGetOrigin, false},
    {"OBJECT", "FILE_SET_ASCII", FileSetAscii, false},
    {"OBJECT", "FILE_COMPRESS", FileCompress, false},
    {"OBJECT", "FILE_DECOMPRESS", FileDecompress, false},
    {"OBJECT", "BINARY_GET_SIZE", BinaryGetSize, false},
    {"OBJECT", "BINARY_CLEAR", BinaryClear, false},
    {"OBJECT", "BINARY_APPEND", BinaryAppend, false},
    {"OBJECT", "BINARY_SAVE", BinarySave, false},
    {"OBJECT", "BINARY_LOAD", BinaryLoad, false},
};

}  // namespace

// With FILENAME set, an absent PERSIST reads as empty and makes the file persist. A generated file
// persists only when PERSIST is given and is not 0.
bool InitFileObject(TzRequest& request, const TzServerCommand& command, TzObjFile& file,
                    std::string_view name) {
  const bool persist_given = command.Exists("PERSIST");
  const bool persist = PersistFlag(ParamUpper(command, "PERSIST"));
  const std::string& filename = command.Get("FILENAME");
  if (!filename.empty()) {
    // persist is set before SetPath, so the new flag decides whether the old file is removed.
    file.persist = persist;
    file.SetPath(filename);
    return true;
  }
  std::optional<std::string> path = GenerateFileName(request, command, name);
  if (!path) return false;
  // A generated file is temporary unless PERSIST says otherwise.
  file.persist = persist_given && persist;
  file.SetPath(std::move(*path));
  return true;
}

bool CopyFileObject(TzRequest& request, TzObjFile& source, TzObjFile& destination,
                    std::string_view sourceName, std::string_view name, int64_t offset,
                    int64_t count) {
  // A destination without a path is removed from the container before the error is set.
  if (destination.path().empty()) {
    request.container.RemoveObject(name);
    return Fail(request, object_error::kNoFileName, name);
  }
  // A source without a path copies nothing and succeeds, leaving the destination as it was.
  if (source.path().empty()) return true;
  // CopyFileRange refuses a destination that is the source file itself, so it stays intact.
  if (!CopyFileRange(source.path(), destination.path(), offset, count)) {
    std::string info(sourceName);
    info.append(" -> ").append(name);
    return Fail(request, object_error::kCannotCopy, info);
  }
  // origin is carried over only after a successful copy.
  destination.origin = source.origin;
  return true;
}

bool CopyBinaryObject(TzRequest& request, const TzObjBinary& source, TzObjBinary& destination,
                      std::string_view sourceName, std::string_view name, int64_t offset,
                      int64_t count) {
  // For example, a 10-byte source with offset 8 and count -1 gives its last 2 bytes.
  const ByteRange range = SelectRange(source.Size(), offset, count);
  const std::string_view bytes = range.length == 0
                                     ? std::string_view()
                                     : source.Data().substr(static_cast<size_t>(range.offset),
                                                            static_cast<size_t>(range.length));
  // The old content goes in every case, so an empty range leaves the destination empty.
  if (range.badCount || !destination.Assign(bytes)) {
    std::string info(sourceName);
    info.append(" -> ").append(name);
    return Fail(request, object_error::kCannotCopy, info);
  }
  return true;
}

// Returns a view of the static table, so the span stays valid for the whole process.
std::span<const TzLocalCommand> FileObjectCommands() { return kFileCommands; }
