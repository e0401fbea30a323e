// VantuCloud: the stand-in cloud web service for tests and the demo.
//
//   VantuCloud [--port N] [--bind ADDRESS] [--fixture FILE] [--journal FILE]
//              [--tls-cert FILE --tls-key FILE] [--pages FOLDER]
//
// --port 0 (the default) lets the system choose. --pages names the folder
// of the sample login and main pages (default: cloud-pages beside the
// program). --tls-cert and --tls-key
// (PEM, given together) serve SOAP over HTTPS. Once listening, the program
// prints "PORT <n>" on standard output and serves until it is killed. The
// fixture format and the control requests are described in
// cloud_standin/README.md.

#include <malloc.h>

#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/UserFolders.h"
#include "cloud_standin/CloudFixture.h"
#include "cloud_standin/CloudJournal.h"
#include "cloud_standin/CloudServer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: VantuCloud [--port N] [--bind ADDRESS] [--fixture FILE] [--journal FILE]\n"
               "                  [--tls-cert FILE --tls-key FILE] [--pages FOLDER]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string address = "127.0.0.1";
  std::string fixturePath;
  std::string journalPath;
  std::string certificatePath;
  std::string keyPath;
  std::string pagesFolder = vantu::ProgramFolder() + "cloud-pages";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* value = argv[++i];
    if (option == "--port") {
      char* end = nullptr;
      const long parsed = std::strtol(value, &end, 10);
      if (*value == '\0' || *end != '\0' || parsed < 0 || parsed > 65535) return Usage();
      port = static_cast<int>(parsed);
    } else if (option == "--bind") {
      address = value;
    } else if (option == "--fixture") {
      fixturePath = value;
    } else if (option == "--journal") {
      journalPath = value;
    } else if (option == "--tls-cert") {
      certificatePath = value;
    } else if (option == "--tls-key") {
      keyPath = value;
    } else if (option == "--pages") {
      pagesFolder = value;
    } else {
      return Usage();
    }
  }
  if (certificatePath.empty() != keyPath.empty()) return Usage();

  std::signal(SIGPIPE, SIG_IGN);  // a caller that hangs up must not end the server
  // List pages are texts of a few MB made and dropped for every request: kept
  // in the heap instead of mapped and zeroed anew each time, they cost their
  // bytes only.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);

  vantu::CloudFixture fixture;
  std::string error;
  if (!fixturePath.empty() && !fixture.LoadFile(fixturePath, &error)) {
    std::fprintf(stderr, "VantuCloud: %s\n", error.c_str());
    return 1;
  }
  vantu::CloudJournal journal;
  if (!journal.Open(journalPath)) {
    std::fprintf(stderr, "VantuCloud: cannot write the journal %s: %s\n", journalPath.c_str(),
                 std::strerror(errno));
    return 1;
  }
  vantu::CloudServer server(&fixture, &journal);
  server.UsePages(pagesFolder);
  if (!certificatePath.empty() && !server.UseTls(certificatePath, keyPath, &error)) {
    std::fprintf(stderr, "VantuCloud: %s\n", error.c_str());
    return 1;
  }
  if (!server.Listen(address, port, &error)) {
    std::fprintf(stderr, "VantuCloud: %s\n", error.c_str());
    return 1;
  }
  std::printf("PORT %d\n", server.port());
  std::fflush(stdout);
  server.Run();
  std::fprintf(stderr, "VantuCloud: accept failed: %s\n", std::strerror(errno));
  return 1;
}
