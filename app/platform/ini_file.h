// The settings file KV.INI: sections of key=value lines, names compared
// without regard to case, rewritten whole and atomically on save.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

class IniFile {
  public:
    // A missing or unreadable file reads as empty; save() creates it.  A
    // path that names something other than a regular file (a device, a
    // FIFO, a directory), or a file larger than a settings file can be, is
    // refused: it reads as empty, error() says why, and save() fails
    // without touching it.
    explicit IniFile(std::string path);

    // Largest settings file that is read.
    static constexpr long long kSizeLimit = 1024 * 1024;
    // Why the file was refused; empty when it was read (or is missing).
    const std::string &error() const { return error_; }

    std::string get(const std::string &section, const std::string &key,
                    const std::string &fallback) const;
    // The leading integer of the value; the fallback when the key is missing
    // or its value does not start with a number.
    int get_int(const std::string &section, const std::string &key, int fallback) const;
    void set(const std::string &section, const std::string &key, const std::string &value);
    // Writes the whole file under a new temporary name in its directory
    // (made with an exclusive create that follows no link), flushes it to
    // disk and renames it over the target, then flushes the directory.  A
    // new file gets the mode 0600, as it holds the password hash; an
    // existing file keeps its mode, less any permission of group and others
    // (see permissions_note).  The directory is created (0700) when
    // needed.  False on any failure, with the target unchanged.
    bool save();

    const std::string &path() const { return path_; }

    // True when the file holds nothing but what a Korvane settings file
    // holds: the sections KVSIZE, KVPASS, KVPATH, KVWINDOWS (data window
    // places) and KVRECENT (recent data paths) with their entries,
    // comments and blank lines (or nothing at all, or no file).
    bool korvane_settings() const;
    // After a save that found the file open to other users (group or other
    // permission bits) and made it the user's alone (0600): the sentence that
    // tells the user so; else empty.
    const std::string &permissions_note() const { return permissions_note_; }

    // Why the home directory cannot be used ($HOME unset, not absolute, not
    // a directory); empty when it can.  The program stops when it cannot,
    // rather than make its files somewhere the user did not name.
    static std::string home_problem();

    // $KORVANE_INI, else $XDG_CONFIG_HOME/korvane/KV.INI, else
    // ~/.config/korvane/KV.INI.
    static std::string default_path();

  private:
    std::string permissions_note_;
    // The file as lines, so that comments and unknown entries survive a save.
    struct Line {
        std::string text;     // the line as read or written
        std::string section;  // the section it lies in (as written in its header)
        std::string key;      // empty for headers, comments and blank lines
        std::string value;
    };
    const Line *find(const std::string &section, const std::string &key) const;

    std::string path_;
    std::string error_;
    std::vector<Line> lines_;
};

}  // namespace kv::app
