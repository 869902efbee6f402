// Temporary names from many threads at once: the process-wide lock keeps every name unique.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "base/platform.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

TEST(MakeTempFileNameConcurrency, NamesAreUniqueAcrossThreads) {
  const tztest::ScratchDir scratch("temp_names");
  const fs::path& dir = scratch.path();
  constexpr int kThreads = 6;
  constexpr int kPerThread = 100;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each thread pushes only into its own names[t], so the lists need no lock of their own; t is
    // captured by value because the loop variable changes.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        auto name = MakeTempFileName(dir.string(), "tmp", "c", "");
        // A failed call adds nothing, so it shows up as a list shorter than kPerThread below.
        if (name) names[t].push_back(*name);
      }
    });
  }
  // All threads must finish before the lists are read.
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& list : names) {
    EXPECT_EQ(list.size(), static_cast<size_t>(kPerThread));
    all.insert(list.begin(), list.end());
  }
  // 6 threads × 100 names = 600 entries: any repeated name leaves the set smaller.
  EXPECT_EQ(all.size(), static_cast<size_t>(kThreads * kPerThread));
}
