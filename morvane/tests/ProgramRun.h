#pragma once
// The program as the user runs it: a child process in its working folder, without any display.

#include "common/tests/support/TestWait.h"

#include <chrono>
#include <string>
#include <vector>

namespace morvane::test {

struct Outcome {
  int status = -1;
  std::string out, err;
};

// The program under test: "morvane" in the program folder.
std::string Program();

// Runs the program in dir with no display; extraEnv entries are "NAME=value". A program that has not
// ended after `limit` is killed and reported with status -2. maxFileBytes, when not 0, is the largest
// file the program may write (a write beyond fails, as on a full disk).
Outcome RunProgram(const std::string &dir, const std::vector<std::string> &args,
                   const std::vector<std::string> &extraEnv = {},
                   std::chrono::seconds limit = std::chrono::seconds(kTestProcessSeconds), long maxFileBytes = 0);

} // namespace morvane::test
