// One running copy per user: the first copy holds a lock on a file in the
// user's own runtime or configuration directory, and a second copy finds it
// held.  The running copy also listens on a local socket beside the lock,
// through which a second copy asks it to bring its window to the front.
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

    // ---- activation of the running copy ----
    // The socket beside a lock file: "korvane.socket" in its directory.
    static std::string socket_path(const std::string &lock_path);
    // Once the lock is held: listens on the socket (a stale one left by a
    // copy that ended is replaced) and returns the listening descriptor,
    // non-blocking and closed with this object; -1 when it cannot listen.
    int listen();
    // On a listening descriptor that is ready: accepts one request and
    // reads it.  True when it asks for activation.
    static bool take_activation_request(int listen_fd);
    // The second copy: asks the copy that holds the lock to come to the
    // front.  False when nobody answers on the socket.
    static bool ask_to_activate(const std::string &lock_path = default_lock_path());

  private:
    int fd_ = -1;
    int listen_fd_ = -1;
    std::string lock_path_;
    std::string failure_;
};

}  // namespace kv::app
