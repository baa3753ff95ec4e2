/*
 * Gives FileWriter its moves and destructor, which rest on -1 marking a writer that owns no open
 * file.
 */
#include <utility>

#include "os/files.h"

namespace murn {

FileWriter::FileWriter(FileWriter&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

FileWriter& FileWriter::operator=(FileWriter&& other) noexcept {
  if (this != &other) {
    release();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

FileWriter::~FileWriter() {
  release();
}

}  // namespace murn
