// The program's start-up and end: shows the main window, runs the event loop
// until it is closed, and ends the process with exit code 0 at once, without
// waiting for downloads that still run (what they appended stays).
#ifndef MARROWLEAF_APP_APPLICATION_H_
#define MARROWLEAF_APP_APPLICATION_H_

#include <functional>

namespace marrowleaf {

class MainWindow;

// `argc` and `argv` go to QApplication and must live as long as the process.
// `shown`, when given, runs once right after the window is shown (tests
// drive the window through it). Never returns.
[[noreturn]] void RunApplication(int& argc, char** argv,
                                 const std::function<void(MainWindow&)>& shown = {});

}  // namespace marrowleaf

#endif  // MARROWLEAF_APP_APPLICATION_H_
