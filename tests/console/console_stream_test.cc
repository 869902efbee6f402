// The console stream tzd reads: only a FIFO of our user (or root) at the agreed name is read;
// whatever else another user plants under that name in the shared folder is refused with a
// message that says what it is, and none of its bytes are shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "console.h"
#include "scratch_dir.h"

namespace {

namespace fs = std::filesystem;

using Scratch = tztest::ScratchDir;

constexpr std::chrono::milliseconds kWait{2000};

TEST(ConsoleStream, RefusesAnythingButOurFifo) {
  Scratch dir;
  {
    FILE* planted = std::fopen((dir / "file").c_str(), "w");
    ASSERT_NE(planted, nullptr);
    std::fputs("planted output\n", planted);
    std::fclose(planted);
  }
  ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
  ASSERT_EQ(symlink((dir / "fifo").c_str(), (dir / "link-to-fifo").c_str()), 0);
  ASSERT_EQ(symlink((dir / "file").c_str(), (dir / "link-to-file").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  struct Case {
    std::string name;
    std::string error;
  };
  std::vector<Case> cases = {
      {"file", "it is not a FIFO"},
      {"folder", "it is not a FIFO"},
      {"link-to-fifo", "it is a symbolic link, not the server's FIFO"},
      {"link-to-file", "it is a symbolic link, not the server's FIFO"},
  };
  // Handing a FIFO to another user takes root; as root, a FIFO of another user is refused too.
  if (geteuid() == 0) {
    ASSERT_EQ(mkfifo((dir / "other").c_str(), 0666), 0);
    ASSERT_EQ(chown((dir / "other").c_str(), 65534, 65534), 0);
    cases.push_back({"other", "it belongs to another user (uid 65534)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tzd::OpenConsoleStream(dir / c.name, kWait, error), -1);
    EXPECT_EQ(error, c.error);
    // Refused at once, not after waiting for a writer.
    EXPECT_LT(std::chrono::steady_clock::now() - start, kWait);
  }
}

TEST(ConsoleStream, ReadsOurFifo) {
  Scratch dir;
  const std::string path = dir / "fifo";
  ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    const char text[] = "session output\n";
    (void)!write(fd, text, sizeof text - 1);
    close(fd);
  });
  std::string error;
  const int fd = tzd::OpenConsoleStream(path, std::chrono::seconds(10), error);
  EXPECT_GE(fd, 0) << error;
  // Should the open fail, the writer is let go all the same.
  const int release = fd < 0 ? open(path.c_str(), O_RDONLY | O_NONBLOCK) : -1;
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  ASSERT_NE(out, nullptr);
  if (fd >= 0) {
    EXPECT_TRUE(tzd::CopyConsole(fd, out));
    close(fd);
  }
  writer.join();
  if (release >= 0) close(release);
  std::fclose(out);
  EXPECT_EQ(std::string(text, size), "session output\n");
  std::free(text);
}

}  // namespace
