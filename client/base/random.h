// The library's own pseudo-random generator: seeded once per process with the time in seconds
// by the first request opened, and used to pick among alternative hosts and to vary generated
// file names. It is separate from the C library's rand so the host program's sequence and ours
// never disturb each other.
#ifndef TZC_BASE_RANDOM_H_
#define TZC_BASE_RANDOM_H_

// Seeds the generator with the current time in seconds unless it has been seeded already.
void TzSeedRandomOnce();

// The next value, from 0 to 32767. Safe to call from any thread.
int TzRandom();

#endif  // TZC_BASE_RANDOM_H_
