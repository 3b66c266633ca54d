// A PostgreSQL 15 server of a test's own: a fresh cluster in a temporary
// directory, a private socket directory and a free port, run as an
// unprivileged user (nobody when the test runs as root), stopped when the
// object goes.  It can carry extension files that are not installed in the
// system: the server binaries are copied into a private tree that mirrors
// the system's layout, whose share and library folders link to the
// system's files and hold the extension's files besides, so that the server
// finds them where it looks for its own.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kvpg {

namespace fs = std::filesystem;

// The server's binaries (Debian: /usr/lib/postgresql/15/bin).
#ifndef KV_PG_BINDIR
#define KV_PG_BINDIR "/usr/lib/postgresql/15/bin"
#endif
#ifndef KV_PG_SHAREDIR
#define KV_PG_SHAREDIR "/usr/share/postgresql/15"
#endif
#ifndef KV_PG_PKGLIBDIR
#define KV_PG_PKGLIBDIR "/usr/lib/postgresql/15/lib"
#endif

class Server {
  public:
    // Files to place beside the server's own: a shared module for its
    // library folder, control and script files for its extension folder.
    struct Extension {
        std::vector<std::string> libraries, extension_files;
    };

    // Starts the server; `why_not()` is non-empty when it could not be.
    explicit Server(const Extension &extension = {}) {
        if (!fs::exists(fs::path(KV_PG_BINDIR) / "postgres") ||
            !fs::exists(fs::path(KV_PG_BINDIR) / "initdb")) {
            why_ = "PostgreSQL 15 is not installed (no " KV_PG_BINDIR "/postgres)";
            return;
        }
        char templ[] = "/tmp/kvpg-XXXXXX";
        if (!::mkdtemp(templ)) {
            why_ = "no temporary directory";
            return;
        }
        root_ = templ;
        ::chmod(root_.c_str(), 0755);
        if (::geteuid() == 0) {
            const passwd *user = ::getpwnam("nobody");
            if (!user) {
                why_ = "running as root and there is no user nobody to run the server";
                return;
            }
            uid_ = user->pw_uid;
            gid_ = user->pw_gid;
        }
        if (!make_tree(extension)) return;
        data_ = root_ / "data";
        socket_dir_ = root_ / "socket";
        fs::create_directories(socket_dir_);
        give_to_server(root_);
        std::string log = (root_ / "initdb.log").string();
        if (run_as_server({(bin_ / "initdb").string(), "-D", data_.string(), "-A", "trust", "-U",
                           "postgres", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"},
                          log, true) != 0) {
            why_ = "initdb failed; see " + log;
            return;
        }
        for (int attempt = 0; attempt < 20 && pid_ <= 0; ++attempt) {
            port_ = free_port();
            start();
            if (!wait_ready()) stop();
        }
        if (pid_ <= 0) why_ = "the server did not start; see " + (root_ / "server.log").string();
    }
    ~Server() {
        stop();
        std::error_code ec;
        if (!root_.empty() && ::getenv("KV_PG_KEEP") == nullptr) fs::remove_all(root_, ec);
    }
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    const std::string &why_not() const { return why_; }
    bool running() const { return why_.empty() && pid_ > 0; }
    int port() const { return port_; }
    std::string socket_dir() const { return socket_dir_.string(); }
    // A libpq connection URI for the database.
    std::string uri(const std::string &database = "postgres") const {
        return "postgresql://postgres@/" + database + "?host=" + socket_dir_.string() +
               "&port=" + std::to_string(port_);
    }
    // psql arguments that reach the server.
    std::vector<std::string> psql(const std::string &database = "postgres") const {
        return {KV_PG_BINDIR "/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h",
                socket_dir_.string(), "-p", std::to_string(port_), "-U", "postgres", "-d",
                database};
    }
    // A directory of the test that the server's user may read and write.
    fs::path scratch(const std::string &name) const {
        fs::path dir = root_ / name;
        fs::create_directories(dir);
        give_to_server(dir);
        return dir;
    }
    // Hands the files below `path` to the server's user (when the test runs
    // as root), so that the server may read and write them.
    void give_to_server(const fs::path &path) const {
        if (uid_ == static_cast<uid_t>(-1)) return;
        std::error_code ec;
        own(path);
        if (fs::is_directory(path))
            for (const auto &entry : fs::recursive_directory_iterator(path, ec)) own(entry.path());
    }
    // The user the server runs as (-1: the test's own).
    uid_t uid() const { return uid_; }
    gid_t gid() const { return gid_; }

  private:
    void own(const fs::path &path) const {
        if (::lchown(path.c_str(), uid_, gid_) != 0) return;
    }

    // The binaries copied into root/usr/lib/postgresql/15/bin, so that the
    // server takes root/usr/share/postgresql/15 for its share folder and
    // root/usr/lib/postgresql/15/lib for its library folder.
    bool make_tree(const Extension &extension) {
        const fs::path system_bin = KV_PG_BINDIR;
        const fs::path tree = root_ / fs::path(KV_PG_BINDIR).relative_path();
        bin_ = tree;
        const fs::path share = root_ / fs::path(KV_PG_SHAREDIR).relative_path();
        const fs::path lib = root_ / fs::path(KV_PG_PKGLIBDIR).relative_path();
        std::error_code ec;
        fs::create_directories(bin_, ec);
        fs::create_directories(share / "extension", ec);
        fs::create_directories(lib, ec);
        for (const char *program : {"postgres", "initdb"})
            fs::copy_file(system_bin / program, bin_ / program, ec);
        if (ec) {
            why_ = "cannot copy the server's binaries: " + ec.message();
            return false;
        }
        auto link_all = [&](const fs::path &from, const fs::path &to, const char *except) {
            for (const auto &entry : fs::directory_iterator(from, ec)) {
                if (except && entry.path().filename() == except) continue;
                fs::create_symlink(entry.path(), to / entry.path().filename(), ec);
            }
        };
        link_all(KV_PG_SHAREDIR, share, "extension");
        link_all(fs::path(KV_PG_SHAREDIR) / "extension", share / "extension", nullptr);
        link_all(KV_PG_PKGLIBDIR, lib, nullptr);
        for (const std::string &file : extension.libraries) {
            fs::remove(lib / fs::path(file).filename(), ec);
            fs::copy_file(file, lib / fs::path(file).filename(), ec);
        }
        for (const std::string &file : extension.extension_files) {
            fs::remove(share / "extension" / fs::path(file).filename(), ec);
            fs::copy_file(file, share / "extension" / fs::path(file).filename(), ec);
        }
        return true;
    }

    static int free_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = 0;
        if (::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(fd);
        return port > 0 ? port : 40000 + ::getpid() % 20000;
    }

    // Runs a program as the server's user, its output into `log`; with
    // `wait` its exit status, else its process id.  A child started without
    // waiting ends when the test process ends.
    int run_as_server(const std::vector<std::string> &argv, const std::string &log, bool wait) {
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            const int null = ::open("/dev/null", O_RDONLY);
            if (null >= 0) ::dup2(null, 0);
            if (uid_ != static_cast<uid_t>(-1)) {
                if (::setgroups(0, nullptr) != 0 || ::setgid(gid_) != 0 || ::setuid(uid_) != 0)
                    ::_exit(126);
            }
            if (!wait) ::prctl(PR_SET_PDEATHSIG, SIGQUIT);
            if (::chdir(root_.c_str()) != 0) ::_exit(126);
            std::vector<char *> args;
            for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        if (pid < 0) return -1;
        if (!wait) return pid;
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void start() {
        const std::string log = (root_ / "server.log").string();
        pid_ = run_as_server({(bin_ / "postgres").string(), "-D", data_.string(), "-k",
                              socket_dir_.string(), "-p", std::to_string(port_), "-c",
                              "listen_addresses=", "-c", "fsync=off", "-c",
                              "max_connections=20", "-c", "shared_buffers=32MB"},
                             log, false);
    }

    // Waits for the server's socket; false when the server ended first.
    bool wait_ready() {
        const fs::path socket = socket_dir_ / (".s.PGSQL." + std::to_string(port_));
        const fs::path pid_file = data_ / "postmaster.pid";
        for (int i = 0; i < 600; ++i) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            // postmaster.pid's eighth line says "ready" once connections are taken.
            if (fs::exists(socket)) {
                FILE *f = std::fopen(pid_file.c_str(), "r");
                char line[256];
                int n = 0;
                bool ready = false;
                while (f && std::fgets(line, sizeof line, f))
                    if (++n == 8 && std::strncmp(line, "ready", 5) == 0) ready = true;
                if (f) std::fclose(f);
                if (ready) return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGINT);  // fast shutdown
        int status = 0;
        for (int i = 0; i < 400; ++i) {
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

    std::string why_;
    fs::path root_, bin_, data_, socket_dir_;
    uid_t uid_ = static_cast<uid_t>(-1);
    gid_t gid_ = static_cast<gid_t>(-1);
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace kvpg
