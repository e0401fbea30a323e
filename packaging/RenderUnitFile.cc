// Writes the systemd unit that "VantuService /install" would write for a
// program path, so that the package ships that very unit instead of a copy
// kept by hand.
//
//   vantu_render_unit PROGRAM_PATH OUTPUT_FILE
//
// Exit status 0 when the file was written; 1 when the path cannot stand in a
// unit file or the file cannot be written; 2 on a wrong command line.

#include <cstdio>
#include <string>

#include "platform/File.h"
#include "platform/ServiceManager.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PROGRAM_PATH OUTPUT_FILE\n", argv[0]);
    return 2;
  }
  const std::string text = vantu::ServiceManager::UnitFileText(argv[1]);
  if (text.empty()) {
    std::fprintf(stderr, "%s: no unit can name the program %s\n", argv[0], argv[1]);
    return 1;
  }
  if (!vantu::ReplaceFile(argv[2], text, 0644)) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
    return 1;
  }
  return 0;
}
