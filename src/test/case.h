#pragma once
// What the velk command line uses of velk-test's case library: splitting a
// case into its sections and running it through every stage. velk includes
// this header alone, so that the library's own layout can change behind it.
#include "test/case_pipeline.h"
#include "test/testcase.h"
