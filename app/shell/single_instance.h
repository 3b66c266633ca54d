// One running copy per user: the first copy holds a lock on a file in the
// user's own runtime or configuration directory, and a second copy finds it
// held.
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
    // False when another copy holds it, or when the lock cannot be taken at
    // all: then failure() says why.  The lock file's directory must belong
    // to the user and be closed to others, so that nobody else can take the
    // lock first and keep Korvane from starting.
    bool acquire(const std::string &lock_path = default_lock_path());

    // Why the last acquire() failed for a reason other than a running copy;
    // empty after success or when another copy holds the lock.
    const std::string &failure() const { return failure_; }

    // $XDG_RUNTIME_DIR/korvane.lock when that directory is the user's own
    // and closed to others, else korvane.lock in the configuration
    // directory ($XDG_CONFIG_HOME/korvane or ~/.config/korvane, created
    // 0700 when missing).
    static std::string default_lock_path();

  private:
    int fd_ = -1;
    std::string failure_;
};

}  // namespace kv::app
