#pragma once
// A virtual screen of its own: an Xvfb started on a display number it picks itself (-displayfd, so two
// runs side by side never take the same one), for this process's windows (DISPLAY set, Qt's xcb
// platform). It ends with its owner, even one stopped by a signal or a time limit.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

class VirtualScreen {
 public:
  // size: the screen as Xvfb takes it ("1024x768x24").
  explicit VirtualScreen(const std::string& size = "1920x1200x24") {
    int ready[2];
    if (pipe(ready) != 0) return;
    const std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd,         "-screen", "0", size,
                                     "-nolisten",     "tcp",        "-noreset"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(ready[0]);
      if (devNull >= 0) {
        dup2(devNull, 1);
        dup2(devNull, 2);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    if (devNull >= 0) close(devNull);
    close(ready[1]);
    if (pid_ < 0) {
      pid_ = 0;
      close(ready[0]);
      return;
    }
    // Xvfb writes its display number once it takes connections; 20 s at most.
    std::string number;
    pollfd wait{ready[0], POLLIN, 0};
    char c = 0;
    while (poll(&wait, 1, 20000) > 0 && read(ready[0], &c, 1) == 1 && c != '\n') number += c;
    close(ready[0]);
    if (number.empty()) return;
    display_ = ":" + number;
    setenv("DISPLAY", display_.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  ~VirtualScreen() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  VirtualScreen(const VirtualScreen&) = delete;
  VirtualScreen& operator=(const VirtualScreen&) = delete;
  bool Ready() const { return !display_.empty(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = 0;
  std::string display_;
};
