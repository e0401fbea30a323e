#pragma once

// Shared by the fuzz targets (header only).

#include <glog/logging.h>

#include <cstdio>
#include <cstdlib>

namespace vantu {

// The code under test logs its refusals; at fuzzing speed that would be
// millions of lines. Only FATAL lines are kept, on standard error.
inline void QuietLogs() {
  FLAGS_logtostderr = true;
  FLAGS_minloglevel = google::GLOG_FATAL;
}

}  // namespace vantu

// A property of the code under test that must hold for every input: when it
// does not, the target aborts and libFuzzer keeps the input that broke it.
#define FUZZ_CHECK(condition)                                                                     \
  do {                                                                                            \
    if (!(condition)) {                                                                           \
      std::fprintf(stderr, "%s:%d: property failed: %s\n", __FILE__, __LINE__, #condition);     \
      std::abort();                                                                               \
    }                                                                                             \
  } while (0)
