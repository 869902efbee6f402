// Sessions of the stand-in and their consoles. A console is a FIFO named
// $TMPDIR/tz-console-<tzd pid>-<handle>; a writer thread waits for tzd to open it, copies the
// session's debug lines into it and removes it when the session ends.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "standin.h"

namespace standin {

namespace {

// Each Console owns one writer thread: Start creates the FIFO and launches Run, Write and
// WritePattern queue items under the console's mutex, and Run opens the FIFO, drains the queue
// into it and removes the FIFO at the end. Close and Abandon only set flags; the destructor joins
// the thread, so the Console must outlive it. SessionStore keeps open sessions by id, hands
// pending consoles to the first session whose type they match, and on Close moves a session's
// consoles to a retired list, where they finish on their own until CloseAll abandons and releases
// them.
constexpr size_t kPatternPiece = 64 * 1024;

// Loops until all n bytes are out, retrying on EINTR and advancing past short writes (100 bytes
// written as 60 then 40); false on any error or a zero-byte write.
bool WriteAll(int fd, const char* data, size_t n) {
  while (n > 0) {
    ssize_t done = ::write(fd, data, n);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return false;  // the reader has gone (EPIPE: SIGPIPE is ignored)
    data += done;
    n -= static_cast<size_t>(done);
  }
  return true;
}

}  // namespace

Console::Console(int handle, int level, std::string path)
    : handle_(handle), level_(level), path_(std::move(path)) {}

// Close lets Run end once the queue is drained, but if no reader has opened the FIFO, join can
// still wait until the open loop's deadline passes.
Console::~Console() {
  Close();
  if (thread_.joinable()) thread_.join();
}

// The unlink clears a FIFO left at the same path, which would make mkfifo fail with EEXIST. When
// mkfifo fails no thread exists, so the destructor's joinable check skips the join.
bool Console::Start(int wait_seconds) {
  ::unlink(path_.c_str());
  if (::mkfifo(path_.c_str(), 0600) != 0) return false;
  thread_ = std::thread([this, wait_seconds] { Run(wait_seconds); });
  return true;
}

void Console::Write(std::string text) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Items written after Close or Abandon are dropped without notice.
  if (closing_) return;
  queue_.push_back({std::move(text), 0});
  wake_.notify_one();
}

// Only the size is queued; Run generates the bytes piece by piece, so a large pattern is never
// held in memory.
void Console::WritePattern(uint64_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closing_) return;
  queue_.push_back({"", size});
  wake_.notify_one();
}

void Console::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_ = true;
  wake_.notify_one();
}

// Unlike Close, this also ends Run's polling for a reader at once instead of at the deadline.
void Console::Abandon() {
  std::lock_guard<std::mutex> lock(mutex_);
  closing_ = true;
  abandoned_ = true;
  wake_.notify_one();
}

void Console::Run(int wait_seconds) {
  // Opening a FIFO for writing without a reader fails with ENXIO in non-blocking mode; poll so
  // a tzd that never comes cannot hold the thread forever.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait_seconds);
  int fd = -1;
  for (;;) {
    fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) break;
    bool abandoned;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      abandoned = abandoned_;
    }
    // Any error other than ENXIO (for example a FIFO already removed) ends the wait at once;
    // abandoned_ is read under the mutex because Abandon sets it from another thread.
    if (errno != ENXIO || abandoned || std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Clearing O_NONBLOCK makes writes block while tzd's pipe is full; a non-blocking write would
  // fail with EAGAIN, which WriteAll would take as the reader having gone.
  if (fd < 0) {
    Log("console " + std::to_string(handle_) + ": no reader opened " + path_);
  } else {
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  }
  // Without a reader the loop still runs, discarding items, so that Close or Abandon can end the
  // thread.
  bool reader_there = fd >= 0;
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // Closing with items still queued delivers them first; the loop ends only when closing is
      // set and the queue is empty.
      if (queue_.empty()) break;  // closing and nothing left
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (!reader_there) continue;
    if (!item.text.empty()) reader_there = WriteAll(fd, item.text.data(), item.text.size());
    if (!reader_there) ::unlink(path_.c_str());  // tzd has gone: leave no FIFO behind
    std::string piece;
    // A 150000-byte pattern goes out as pieces of 65536, 65536 and 18928 bytes; passing done as
    // the offset keeps the letters continuous across pieces.
    for (uint64_t done = 0; reader_there && done < item.pattern;) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(kPatternPiece, item.pattern - done));
      piece.resize(n);
      FillPattern(piece.data(), n, done);
      reader_there = WriteAll(fd, piece.data(), n);
      done += n;
    }
    // Once the reader is gone, later items are skipped by the reader_there check above.
    if (!reader_there) ::unlink(path_.c_str());
  }
  if (fd >= 0) ::close(fd);
  ::unlink(path_.c_str());
}

// A console at level 2 gets level 1 and 2 lines; each line is prefixed with its level, as in "[1]
// ...".
void Session::Debug(int level, const std::string& line) {
  for (const ConsolePtr& console : consoles)
    if (console->level() >= level) console->Write("[" + std::to_string(level) + "] " + line + "\n");
}

// Ids come from a counter under the store mutex, starting at "1". Both sides of the type match are
// uppercased, so a pending console joins only the first session of its type created after it.
SessionPtr SessionStore::Create(const std::string& type, const std::string& user,
                                const std::string& application, const std::string& control) {
  auto session = std::make_shared<Session>();
  session->type = Upper(type);
  session->user = user;
  session->application = application;
  session->control = control;
  std::lock_guard<std::mutex> lock(mutex_);
  session->id = std::to_string(++next_id_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->first == "ANY" || it->first == session->type) {
      session->consoles.push_back(it->second);
      it->second->Write("[1] attached to session " + session->id + " (" + session->type + ")\n");
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  sessions_[session->id] = session;
  return session;
}

SessionPtr SessionStore::Find(const std::string& id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second;
}

// The session leaves the map before its lock is taken, so Find no longer returns it; the store
// lock is released while waiting for the session's lock. An unknown or already closed id returns
// silently.
void SessionStore::Close(const std::string& id) {
  SessionPtr session;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    session = it->second;
    sessions_.erase(it);
  }
  std::lock_guard<std::mutex> session_lock(session->mutex);
  if (!session->close_procedure.empty())
    session->Debug(1, "procedure " + session->close_procedure + " (session close)");
  session->Debug(1, "session " + id + " closed");
  // Close lets each console finish its queued lines; keeping them in retired_ keeps them alive so
  // their threads are not joined here.
  for (const ConsolePtr& console : session->consoles) console->Close();
  std::lock_guard<std::mutex> lock(mutex_);
  retired_.insert(retired_.end(), session->consoles.begin(), session->consoles.end());
}

// Close takes the store mutex itself, so ids are collected first and closed with the mutex
// released. Abandon then stops retired and never-attached consoles from waiting for a reader that
// has not come.
void SessionStore::CloseAll() {
  std::vector<std::string> ids;
  std::vector<ConsolePtr> pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : sessions_) ids.push_back(entry.first);
    for (const auto& entry : pending_) pending.push_back(entry.second);
    pending_.clear();
  }
  for (const std::string& id : ids) Close(id);
  std::vector<ConsolePtr> retired;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    retired.swap(retired_);
  }
  retired.insert(retired.end(), pending.begin(), pending.end());
  for (const ConsolePtr& console : retired) console->Abandon();
  retired.clear();  // joins the writers
}

void SessionStore::AddPending(const std::string& type, const ConsolePtr& console) {
  std::lock_guard<std::mutex> lock(mutex_);
  pending_.emplace_back(Upper(type), console);
}

// Gives, for example, "3 QUERY user=u application=a consoles=2,5"; a session without consoles
// shows "-", and unattached consoles follow as "pending" lines.
std::string SessionStore::List() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out;
  for (const auto& [id, session] : sessions_) {
    out += id + " " + session->type + " user=" + session->user +
           " application=" + session->application + " consoles=";
    std::string handles;
    for (const ConsolePtr& console : session->consoles)
      handles += (handles.empty() ? "" : ",") + std::to_string(console->handle());
    out += (handles.empty() ? "-" : handles) + "\n";
  }
  for (const auto& [type, console] : pending_)
    out += "pending " + type + " console=" + std::to_string(console->handle()) + "\n";
  return out;
}

}  // namespace standin
