// The sign-on: the password checked against the hash in KV.INI, four tries,
// then the data path confirmed and saved.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

class IniFile;

constexpr int kSignOnDialog = 104;
constexpr int kPasswordLabel = 105, kPathLabel = 106, kPasswordEdit = 107, kPathEdit = 108;
constexpr int kPasswordLimit = 15, kPathLimit = 64;
constexpr int kSignOnTries = 4;
constexpr const char *kDefaultDataPathSuffix = "/korvane";  // under the home directory

// The data path used when KV.INI names none: ~/korvane.
std::string default_data_path();
// Why `path` is no data directory ("" when it is one).
std::string data_directory_problem(const std::string &path);

class SignOn {
  public:
    enum class Step { password, path, done };
    enum class Outcome { retry, path_next, failed, signed_on, path_refused };

    // Reads the password hash ([KVPASS] pword) and the data path ([KVPATH]
    // path).  A missing hash lets no password through.
    explicit SignOn(IniFile &ini);

    Step step() const { return step_; }
    const std::string &data_path() const { return data_path_; }
    // The data directories signed on to before that still are data
    // directories, newest first ([KVRECENT] of KV.INI).
    const std::vector<std::string> &recent_paths() const { return recent_; }
    // -1 after four wrong passwords, 1 after a completed sign-on, else 0.
    int result() const { return result_; }

    // OK in the password step: the typed text (cut to 15 characters) is
    // compared without regard to case.  A match moves on to the path step;
    // the fourth miss ends the sign-on as failed.
    Outcome submit_password(const std::string &typed);
    // OK in the path step: the path (cut to 64 bytes) must name a data
    // directory (one holding kvfiles.dbf and kvfiles.ntx, in any letter
    // case); then the sign-on ends.  Otherwise `path_refused`, with
    // path_problem() naming the path and what is wrong, and the path step
    // goes on for another path.
    Outcome submit_path(const std::string &path);
    const std::string &path_problem() const { return path_problem_; }
    // Writes the data path to KV.INI, once the directory has opened: KV.INI
    // keeps the last path that worked, first among the recent paths.
    void remember_path();

  private:
    IniFile &ini_;
    std::string hash_;
    std::string data_path_;
    std::vector<std::string> recent_;
    std::string path_problem_;
    Step step_ = Step::password;
    int failed_ = 0;
    int result_ = 0;
};

}  // namespace kv::app
