// The file an export writes: made under a temporary name beside the file
// the user named, and put in its place by one rename only once it is
// complete, so that a cancelled or failed export leaves nothing behind and
// an older file of that name stays whole until then.
#pragma once

#include <string>
#include <string_view>

namespace kv::app {

class ExportFile {
  public:
    // Makes the temporary file in the target's directory; on failure
    // ok() is false and problem() says why.
    explicit ExportFile(std::string target);
    ~ExportFile();  // removes the temporary file unless it was committed
    ExportFile(const ExportFile &) = delete;
    ExportFile &operator=(const ExportFile &) = delete;

    bool ok() const { return problem_.empty(); }
    const std::string &problem() const { return problem_; }
    // The temporary file's path (for writers that open it themselves).
    const std::string &temporary() const { return temporary_; }
    const std::string &target() const { return target_; }

    // Appends text, buffered; a failed write makes ok() false.
    void write(std::string_view text);
    // Notes a failure of a writer that wrote the file itself.
    void fail(std::string problem);
    // Writes what is buffered, flushes the file to disk and renames it over
    // the target; false (the temporary file removed) when any step failed.
    bool commit();

  private:
    bool flush_buffer();
    void system_failure(const char *what);
    std::string target_, temporary_, problem_, buffer_;
    int fd_ = -1;
    bool committed_ = false;
};

}  // namespace kv::app
