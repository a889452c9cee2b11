#include <cstdio>

#include "test/runner.h"

int main(int argc, char **argv)
{
    if (argc > 1) {
        runTestSuite(argv[1]);
        return 0;
    }
    fprintf(stderr, "\033[0;31mError\033[0m :: No test suite folder name was provided.\n");
    fprintf(stderr, "\033[0;37mUsage\033[0m :: %s <path>\n", argv[0]);
    return -1;
}
