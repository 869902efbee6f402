// The container of a request's local objects: owns them under their normalised names, in
// ascending byte order of the names, and remembers the object found or created last so that a
// run of commands on one object skips the map search. No lock: it is used only under its
// request's lock.
#ifndef TZC_OBJECTS_LOCAL_CONTAINER_H_
#define TZC_OBJECTS_LOCAL_CONTAINER_H_

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "objects/local_object.h"
#include "table/intdb_table.h"

class TzLocalContainer {
 public:
  TzLocalContainer() = default;
  ~TzLocalContainer() { ClearAll(); }
  TzLocalContainer(const TzLocalContainer&) = delete;
  TzLocalContainer& operator=(const TzLocalContainer&) = delete;

  // The object of that name (after NormalizeObjectName), or null; a found object becomes the
  // current one. The container keeps ownership.
  TzObj* FindObject(std::string_view name);

  // True when an object of that name exists afterwards: an existing object of any type is left
  // as it is; otherwise a new object of the type (a plain TzObj for an unknown code) with its
  // empty value is inserted and becomes current. False for a name that normalises to empty.
  [[nodiscard]] bool CreateObject(std::string_view name, int type);

  // Destroys the object of that name, if any (a file object lets go of its file).
  void RemoveObject(std::string_view name);

  // Destroys every object, in name order.
  void ClearAll();

  int Count() const { return static_cast<int>(objects_.size()); }

  // The n-th object (1-based) in name order, or null when n is outside 1..Count(). Walking n
  // upwards costs one step per call.
  TzObj* ObjectAt(int n);

  // Gives the object another name; it keeps its value and type. False, with nothing changed,
  // when the new name normalises to empty or is taken by another object.
  [[nodiscard]] bool Rename(TzObj& object, std::string_view newName);

  // Data operations over object images (object_image.cc). Each fails when no object has the
  // name; a refused image or file leaves the object in place.
  // Fills the named object from an image of its type.
  [[nodiscard]] bool SetObjectData(std::string_view name, std::string_view bytes);
  // Fills the named object from the file at `path` (a file object copies it into its own file).
  [[nodiscard]] bool LoadObjectFile(std::string_view name, std::string_view path);
  // The named object's image, in a new buffer owned by the caller.
  [[nodiscard]] bool GetObjectData(std::string_view name, IntdbImage* image);

 private:
  using Map = std::map<std::string, std::unique_ptr<TzObj>, std::less<>>;

  void Invalidate() { cursorIndex_ = -1; }

  Map objects_;
  TzObj* current_ = nullptr;
  // Position and entry of the last ObjectAt, so that walking the positions stays linear.
  int cursorIndex_ = -1;
  Map::iterator cursor_;
};

#endif  // TZC_OBJECTS_LOCAL_CONTAINER_H_
