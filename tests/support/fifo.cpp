/*
 * Creates a FIFO, waits for a reader by retrying a non-blocking open, and writes to it in full.
 * The polling has a deadline, so a reader that never comes ends in an exception and not in a hang.
 */
#include "support/fifo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace torvexa::testing {

void MakeFifo(const std::string& path) {
  if (mkfifo(path.c_str(), 0644) != 0) throw std::runtime_error("mkfifo " + path);
}

int OpenFifoWhenReaderArrives(const std::string& path) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    // Without a reader a non-blocking open for writing fails with ENXIO.
    const int descriptor = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor >= 0) {
      // Clears O_NONBLOCK, so that a later write waits for room in a full pipe and does not fail
      // with EAGAIN.
      fcntl(descriptor, F_SETFL, 0);
      return descriptor;
    }
    if (errno != ENXIO) throw std::runtime_error("open fifo " + path);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  throw std::runtime_error("no reader came to " + path);
}

void WriteAll(int descriptor, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = write(descriptor, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error("write to fifo");
    // A write may take only part of the bytes; the next one goes on from there.
    done += static_cast<std::size_t>(written);
  }
}

}  // namespace torvexa::testing
