/*
 * Checks PathComponents on table cases: empty and root paths, doubled slashes, "." dropped, ".."
 * kept, and dots inside names kept.
 */
#include "platform/PathComponents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantu {
namespace {

TEST(PathComponentsTest, EmptyComponentsAndDotsGoDotDotStays) {
  const struct {
    const char* path;
    std::vector<std::string> components;
  } cases[] = {
      {"", {}},
      {"/", {}},
      {"a", {"a"}},
      {"/a//b/./c/", {"a", "b", "c"}},
      {"./a/../b", {"a", "..", "b"}},
      {"..", {".."}},
      {".a/b.", {".a", "b."}},
  };
  // The path itself is printed on failure.
  for (const auto& c : cases) EXPECT_EQ(PathComponents(c.path), c.components) << c.path;
}

}  // namespace
}  // namespace vantu
