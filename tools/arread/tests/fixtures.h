// fixtures.h - the broken-report fixtures, made when the tests run from a
// golden report of tests/expected and one fault, so that they follow the
// report's layout: a new line of report/report_lines.h moves them with it.
// Each fault is said by what it does to the report, never by line numbers;
// it tells where the report first goes wrong, as arread should name it.
#pragma once

#include <string>

namespace arread_tests {

// Line 2 of every fixture: the golden files mask it as "<DATE>".
extern const char kDate[];

// A text of the golden files (UTF-8, LF, "<DATE>") as the report file it
// shows: UTF-16LE, CR LF between lines, none after the last, no BOM.
std::string ReportBytes(std::string text);

struct Fixture {
    std::string bytes;
    unsigned long line = 0, column = 0;   // where the fault is; 0: the file as a whole
    std::string problem;                  // the fault found nothing to act on in its golden report
};

// The fixture by its file name ("cut_short.txt"), from the golden reports
// in folder (the repository's tests/expected).
Fixture MakeFixture(const std::string &folder, const std::string &name);

} // namespace arread_tests
