// TzLocalContainer: lookup with the current-object shortcut, creation by type code, removal and
// positions in name order.
#include "objects/local_container.h"

#include <iterator>
#include <utility>

#include "core/request.h"

namespace {

// Every code gives a new object holding its empty value. Codes outside 1..8, including 0, give a
// plain TzObj whose type() is kNone.
std::unique_ptr<TzObj> MakeObject(int type) {
  switch (type) {
    case obj_type::kBoolean:
      return std::make_unique<TzObjBoolean>();
    case obj_type::kInteger:
      return std::make_unique<TzObjInteger>();
    case obj_type::kString:
      return std::make_unique<TzObjString>();
    case obj_type::kStringList:
      return std::make_unique<TzObjStringList>();
    case obj_type::kIndStringList:
      return std::make_unique<TzObjIndStringList>();
    case obj_type::kFile:
      return std::make_unique<TzObjFile>();
    case obj_type::kBinary:
      return std::make_unique<TzObjBinary>();
    case obj_type::kTable:
      return std::make_unique<TzObjTable>();
    default:
      return std::make_unique<TzObj>();
  }
}

}  // namespace

TzObj* TzLocalContainer::FindObject(std::string_view name) {
  if (name.empty()) return nullptr;
  const std::string normal = NormalizeObjectName(name);
  if (normal.empty()) return nullptr;
  // current_ holds an already normalised name, so comparing it with the normalised lookup name
  // lets repeated commands on one object skip the map search.
  if (current_ != nullptr && current_->name() == normal) return current_;
  const auto it = objects_.find(normal);
  if (it == objects_.end()) return nullptr;
  // The found object becomes current, so the next lookup of the same name takes the shortcut
  // above.
  current_ = it->second.get();
  return current_;
}

bool TzLocalContainer::CreateObject(std::string_view name, int type) {
  if (name.empty()) return false;
  // An existing object of any type counts as success and stays unchanged; FindObject also makes it
  // current.
  if (FindObject(name) != nullptr) return true;
  std::unique_ptr<TzObj> object = MakeObject(type);
  if (object == nullptr || !object->SetName(name)) return false;
  // The map key is read back from the stored name, so the key and name() always agree; for example
  // "My.Obj" is stored under "myobj".
  std::string key = object->name();
  TzObj* raw = object.get();
  objects_.emplace(std::move(key), std::move(object));
  // An insertion shifts the positions of every later name, so ObjectAt's cursor has to be dropped.
  Invalidate();
  current_ = raw;
  return true;
}

void TzLocalContainer::RemoveObject(std::string_view name) {
  const std::string normal = NormalizeObjectName(name);
  if (normal.empty()) return;
  const auto it = objects_.find(normal);
  if (it == objects_.end()) return;
  // current_ is dropped before the object dies, so FindObject's shortcut never returns a freed
  // object.
  if (current_ == it->second.get()) current_ = nullptr;
  // Taken out of the map before it is destroyed, so the map never holds a dying object.
  std::unique_ptr<TzObj> doomed = std::move(it->second);
  objects_.erase(it);
  Invalidate();
}

void TzLocalContainer::ClearAll() {
  // current_ is cleared before any object is destroyed.
  current_ = nullptr;
  Invalidate();
  while (!objects_.empty()) objects_.erase(objects_.begin());
}

TzObj* TzLocalContainer::ObjectAt(int n) {
  if (n < 1 || n > Count()) return nullptr;
  const int index = n - 1;
  // The walk restarts from the first entry when there is no cursor, or when the target lies nearer
  // the start than the cursor. With the cursor at index 10, asking for index 3 restarts (3 < 7)
  // and walks 3 steps. Asking for index 7 steps 3 back from the cursor.
  if (cursorIndex_ < 0 || index < cursorIndex_ - index) {
    cursor_ = objects_.begin();
    cursorIndex_ = 0;
  }
  // A negative distance walks backwards, which map's bidirectional iterators allow.
  std::advance(cursor_, index - cursorIndex_);
  cursorIndex_ = index;
  return cursor_->second.get();
}

bool TzLocalContainer::Rename(TzObj& object, std::string_view newName) {
  const std::string normal = NormalizeObjectName(newName);
  if (normal.empty()) return false;
  if (normal == object.name()) return true;
  if (objects_.count(normal) != 0) return false;
  // extract re-keys the node without touching the object, so every pointer to it, current_
  // included, stays valid. Reinserting the node keeps the map in name order.
  auto node = objects_.extract(object.name());
  if (node.empty()) return false;
  (void)object.SetName(normal);
  node.key() = normal;
  objects_.insert(std::move(node));
  Invalidate();
  return true;
}
