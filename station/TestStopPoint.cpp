/*
 * Stops the program with SIGSTOP where ZELT_TEST_STOP_AT names this point, otherwise nothing.
 */
#include "station/TestStopPoint.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

void StopHereForTest(const char* point)
{
    const char* wanted = std::getenv("ZELT_TEST_STOP_AT");
    // Only an exact match stops it; the test resumes it with SIGCONT.
    if (wanted && std::strcmp(wanted, point) == 0) std::raise(SIGSTOP);
}
