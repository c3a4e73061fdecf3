#pragma once
// For the tests only: a moment a test must meet for certain (a stop signal while the instrument's clock
// is set, a file changed between two looks at it) cannot be met by watching the program's log. Where the
// environment variable ZELT_TEST_STOP_AT names a point, the program stops itself there (SIGSTOP); the
// test, seeing it stopped, acts, then lets it go on (SIGCONT). Without the variable nothing happens.
void StopHereForTest(const char* point);
