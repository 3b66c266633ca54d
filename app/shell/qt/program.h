// The program's start and run: one copy, the Qt platform, the drawing host,
// the engine's error box, KV.INI, the main window and the message loop.
#pragma once

#include <memory>
#include <string>

namespace kv::app {

class IniFile;
class MainWindow;


// Everything of the start once the application object exists: the main
// window signed on and showing the directory, placed as KV.INI says.
// nullptr when the start-up ended the program.
std::unique_ptr<MainWindow> start_main_window(IniFile &ini);

// The program: the command line's --help, --version or set-up; else the
// run, unless another copy runs (which is asked to come to the front; the
// result is then 0 at once).  An unknown option ends it with 2.
int run_korvane(int argc, char **argv);

}  // namespace kv::app
