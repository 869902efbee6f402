// Pseudo-random generator shared by the whole library, under one process-wide lock.
#include "base/random.h"

#include <cstdint>
#include <ctime>
#include <mutex>

namespace {

std::mutex& GeneratorMutex() {
  static std::mutex mutex;
  return mutex;
}

bool g_seeded = false;
uint32_t g_state = 1;

}  // namespace

void TzSeedRandomOnce() {
  std::lock_guard<std::mutex> guard(GeneratorMutex());
  if (g_seeded) return;
  g_state = static_cast<uint32_t>(std::time(nullptr));
  g_seeded = true;
}

int TzRandom() {
  std::lock_guard<std::mutex> guard(GeneratorMutex());
  // The classic linear congruential step, 15 bits out.
  g_state = g_state * 1103515245u + 12345u;
  return static_cast<int>((g_state >> 16) & 0x7FFF);
}
