// test_sdk_run.h - kept for the tests that still include it: running a
// program of the build is the harness's (RunProgram in harness.h).
#pragma once

#include "harness.h"
