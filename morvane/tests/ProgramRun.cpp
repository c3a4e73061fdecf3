/*
 * Starts the program as a forked child in the given folder, with its output and error sent to
 * hidden files there, the display variables removed and an optional file-size limit. It then waits
 * up to the time limit and returns the exit status with the captured text.
 */
#include "ProgramRun.h"

#include "MorvaneFixture.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace morvane::test {

std::string Program() { return BinDir() + "/morvane"; }

Outcome RunProgram(const std::string &dir, const std::vector<std::string> &args, const std::vector<std::string> &extraEnv,
                   std::chrono::seconds limit, long maxFileBytes) {
  Outcome o;
  const std::string outPath = dir + "/.stdout", errPath = dir + "/.stderr";
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0)
      _exit(127);
    int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(out, 1);
    dup2(err, 2);
    if (maxFileBytes > 0) {
      // Ignoring SIGXFSZ makes a write past the limit fail with an error instead of killing the
      // child, so the program can report it.
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit size{static_cast<rlim_t>(maxFileBytes), static_cast<rlim_t>(maxFileBytes)};
      setrlimit(RLIMIT_FSIZE, &size);
    }
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("QT_QPA_PLATFORM");
    // putenv keeps the pointer itself; the strings outlive it because execv follows.
    for (const auto &e : extraEnv)
      putenv(const_cast<char *>(e.c_str()));
    std::vector<char *> argv;
    const std::string program = Program();
    argv.push_back(const_cast<char *>(program.c_str()));
    for (const auto &a : args)
      argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  const int status = WaitForChild(pid, static_cast<int>(limit.count()) * 1000);
  // A negative wait result is taken as the time running out; the output files are then not read.
  if (status < 0) {
    o.status = -2;
    o.err = "the program did not end within " + std::to_string(limit.count()) + " s";
    return o;
  }
  // A child ended by a signal gets -1.
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  o.out = ReadFile(outPath);
  o.err = ReadFile(errPath);
  return o;
}

} // namespace morvane::test
