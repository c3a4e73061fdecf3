#pragma once
// The log of a run without a screen: its standard error. It opens with a dated line saying what the run
// was asked and closes with one saying how it ended, whatever made it end (a command line it cannot
// follow included), so that a month of runs appended to one file can be searched. The log never costs
// the data: a reader that went away, a closed or size-limited log only lose lines.
#include <string>
#include <vector>

// Makes writes that fail (a closed pipe, a file-size limit) failed writes instead of signals that kill
// the program, and gives any of standard input, output and error that is closed to /dev/null, so that
// no file the run opens takes its number and receives the log. Called first thing in main().
void ProtectRunFromItsLog();

// Keeps the command line as it was typed, arguments with blanks in quotes, for the opening line.
void SetRunCommandLine(int argc, char** argv);

// "<date> <time> <offset> Start: <command line> (<asked>)"; without `asked` the parenthesis is left out.
std::string RunStartLine(const std::string& asked);
// "<date> <time> <offset> End, status <status> (<meaning>): <outcome>"
std::string RunEndLine(int status, const std::string& outcome);

// Writes a line of the log (its end of line added). A reader that has stopped reading (a full pipe)
// never holds the run up: what it cannot take yet waits in memory and goes out with the next lines.
void WriteLogLine(const std::string& line);
// Waits at most `milliseconds` for the lines held back to go out; false when some are still held back
// (they are then left to go out with the next lines, or lost when the program ends).
bool FlushLogLines(int milliseconds);
// How long a run's end waits for a log's reader that has stopped reading.
constexpr int kLogFlushMilliseconds = 5000;

// For runs ended before they began (before any window, or without one): writes the opening line unless
// it is made, the `lines` (the reason, the usage), then the closing line, and gives back `status`.
int EndRunBeforeItBegan(int status, const std::vector<std::string>& lines, const std::string& outcome);
