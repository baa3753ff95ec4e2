// A fresh folder under the temporary directory for one test, removed with everything in it when the
// object goes. Paths are UTF-8.
#pragma once

#include <string>

namespace murn::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // `name` inside the folder.
  std::string file(const std::string& name) const;

 private:
  std::string path_;
};

// 2n lowercase hexadecimal characters from the system's random source.
std::string randomHex(size_t bytes);

}  // namespace murn::test
