// make_fixture.cpp - one fixture of fixtures.h written to a file, for the
// tests that run arread from a script (chromium_test.sh).
//   make_fixture NAME OUT
#include <stdio.h>

#include <fstream>

#include "fixtures.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: make_fixture NAME OUT\n");
        return 2;
    }
    arread_tests::Fixture fixture = arread_tests::MakeFixture(ARREAD_SOURCE_DIR "/tests/expected", argv[1]);
    if (!fixture.problem.empty()) {
        fprintf(stderr, "make_fixture: %s: %s\n", argv[1], fixture.problem.c_str());
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << fixture.bytes;
    if (!out) {
        fprintf(stderr, "make_fixture: %s: cannot be written\n", argv[2]);
        return 1;
    }
    return 0;
}
