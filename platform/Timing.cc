/*
 * Reads the time scale once per process and multiplies nominal durations by it, rounding to whole
 * milliseconds.
 */
#include "platform/Timing.h"

#include <cmath>
#include <cstdlib>

namespace vantu {
namespace timing {

namespace {

double ReadScale() {
  const char* text = std::getenv("VANTU_TIME_SCALE");
  if (text == nullptr || *text == '\0') return 1.0;
  char* end = nullptr;
  double value = std::strtod(text, &end);
  if (end == text || *end != '\0' || !std::isfinite(value) || value <= 0.0) return 1.0;
  return value;
}

}  // namespace

double Scale() {
  static const double scale = ReadScale();
  return scale;
}

Millis Scaled(Millis nominal) {
  if (nominal.count() <= 0) return nominal;
  long long scaled = std::llround(static_cast<double>(nominal.count()) * Scale());
  // 5 ms at scale 0.01 rounds to 0 and is raised to 1 ms, so a positive wait never becomes zero.
  return Millis(scaled < 1 ? 1 : scaled);
}

}  // namespace timing
}  // namespace vantu
