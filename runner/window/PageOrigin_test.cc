/*
 * Checks origin extraction against a table of addresses, checks which addresses a PageOrigins
 * built from one local cloud address allows, and checks which request paths ProgramPages serves
 * from a temporary folder. Each case names itself in its failure message.
 */
#include "runner/window/PageOrigin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runner/window/ProgramPages.h"
#include "testing/TestFolder.h"
#include "testing/ChildProcessFiles.h"

namespace vantu {
namespace {

TEST(PageOriginTest, AnOriginIsSchemeHostAndPortWithTheDefaultPortLeftOut) {
  const struct {
    const char* uri;
    const char* origin;
  } cases[] = {
      {"http://127.0.0.1:8083/login.html?x=1#y", "http://127.0.0.1:8083"},
      {"HTTP://Cloud.Example:80/main.html", "http://cloud.example"},
      {"https://cloud.example:443/", "https://cloud.example"},
      {"https://cloud.example:8443/", "https://cloud.example:8443"},
      {"http://someone@127.0.0.1:8083/", "http://127.0.0.1:8083"},
      {"vantu://ui/offline.html", "vantu://ui"},
      {"about:blank", ""},
      {"data:text/html,hi", ""},
      {"file:///etc/passwd", ""},
      {"not a uri", ""},
  };
  // Streaming the URI into the expectation names the failing case.
  for (const auto& c : cases) EXPECT_EQ(OriginOf(c.uri), c.origin) << c.uri;
}

TEST(PageOriginTest, OnlyTheCloudsPagesAndTheProgramsOwnAreAllowed) {
  // Both addresses share one origin, so the list holds two entries: the cloud's first, then the
  // program's.
  const PageOrigins origins("http://127.0.0.1:8083/login.html", "http://127.0.0.1:8083/main.html");
  EXPECT_EQ(origins.list(), (std::vector<std::string>{"http://127.0.0.1:8083", "vantu://ui"}));
  for (const char* allowed : {"http://127.0.0.1:8083/anything", "vantu://ui/offline.html?cloud=unreachable"}) {
    EXPECT_TRUE(origins.Allows(allowed)) << allowed;
  }
  for (const char* refused : {"http://127.0.0.1:8084/login.html", "https://127.0.0.1:8083/login.html",
                              "http://localhost:8083/login.html", "vantu://other/offline.html", "about:blank",
                              "file:///tmp/x.html", ""}) {
    EXPECT_FALSE(origins.Allows(refused)) << refused;
  }
  // Without a cloud address only the program's pages are allowed.
  EXPECT_EQ(PageOrigins("", "").list(), std::vector<std::string>{"vantu://ui"});
}

TEST(ProgramPagesTest, ServesPlainFilesOfItsFolderAndNothingElse) {
  TestFolder folder("pages");
  ASSERT_TRUE(WriteFileText(folder.path() + "/offline.html", "<p>offline</p>"));
  ::mkdir((folder.path() + "/img").c_str(), 0700);
  ASSERT_TRUE(WriteFileText(folder.path() + "/img/logo.svg", "<svg/>"));
  ASSERT_TRUE(WriteFileText(folder.path() + "/.hidden", "secret"));
  // The link points at a file outside the folder, to check that a symbolic link is refused even
  // when its target is readable.
  ASSERT_EQ(::symlink("/etc/hostname", (folder.path() + "/link.html").c_str()), 0);
  ProgramPages pages(folder.path());
  std::string bytes, mime, error;
  ASSERT_TRUE(pages.Read("/offline.html", &bytes, &mime, &error)) << error;
  EXPECT_EQ(bytes, "<p>offline</p>");
  EXPECT_EQ(mime, "text/html; charset=utf-8");
  ASSERT_TRUE(pages.Read("/img/logo.svg", &bytes, &mime, &error)) << error;
  EXPECT_EQ(mime, "image/svg+xml");
  // These cover parent and current segments, an empty segment, a hidden name, a trailing slash,
  // the root, a path without a leading slash, a backslash, the link, a missing file and a
  // directory.
  for (const char* refused : {"/../offline.html", "/img/../offline.html", "/./offline.html", "//offline.html",
                              "/.hidden", "/img/", "/", "", "offline.html", "/img\\\\logo.svg", "/link.html",
                              "/missing.html", "/img"}) {
    EXPECT_FALSE(pages.Read(refused, &bytes, &mime, &error)) << refused;
  }
}

}  // namespace
}  // namespace vantu
