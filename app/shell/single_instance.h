// One running copy per user: the first copy holds a lock on a file in the
// runtime directory, and a second copy finds it held.
#pragma once

#include <string>

namespace kv::app {

class SingleInstance {
  public:
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this is the only copy; the lock is held until destruction.
    // False when another copy holds it or the lock file cannot be opened.
    bool acquire(const std::string &lock_path = default_lock_path());

    // $XDG_RUNTIME_DIR/korvane.lock, else /tmp/korvane-<uid>.lock.
    static std::string default_lock_path();

  private:
    int fd_ = -1;
};

}  // namespace kv::app
