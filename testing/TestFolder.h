#pragma once

// Test support (header only): a fresh private folder under the temporary
// folder, removed with everything in it when the object ends.

#include <stdlib.h>

#include <filesystem>
#include <string>

namespace vantu {

class TestFolder {
 public:
  // `prefix` names the folder's purpose ("vantu-<prefix>-XXXXXX").
  explicit TestFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / ("vantu-" + prefix + "-XXXXXX")).string();
    if (::mkdtemp(&pattern[0]) != nullptr) path_ = pattern;
  }
  ~TestFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The folder without a trailing "/"; empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace vantu
