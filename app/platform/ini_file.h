// The settings file KV.INI: sections of key=value lines, names compared
// without regard to case, rewritten whole and atomically on save.
#pragma once

#include <string>
#include <vector>

namespace kv::app {

class IniFile {
  public:
    // A missing or unreadable file reads as empty; save() creates it.
    explicit IniFile(std::string path);

    std::string get(const std::string &section, const std::string &key,
                    const std::string &fallback) const;
    // The leading integer of the value; the fallback when the key is missing
    // or its value does not start with a number.
    int get_int(const std::string &section, const std::string &key, int fallback) const;
    void set(const std::string &section, const std::string &key, const std::string &value);
    // Writes a temporary file beside the target and renames it over the
    // target, creating the directory when needed.  False on any failure.
    bool save();

    const std::string &path() const { return path_; }

    // $KORVANE_INI, else $XDG_CONFIG_HOME/korvane/KV.INI, else
    // ~/.config/korvane/KV.INI.
    static std::string default_path();

  private:
    // The file as lines, so that comments and unknown entries survive a save.
    struct Line {
        std::string text;     // the line as read or written
        std::string section;  // the section it lies in (as written in its header)
        std::string key;      // empty for headers, comments and blank lines
        std::string value;
    };
    const Line *find(const std::string &section, const std::string &key) const;

    std::string path_;
    std::vector<Line> lines_;
};

}  // namespace kv::app
