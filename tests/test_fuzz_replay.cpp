// The fuzzer's reproducers, replayed: every case under tests/fuzz_cases (the
// scan as arreport JSON, the library its module table names as .rc, built by
// the tests' CMake list, the rest in the .case file) is made again on the C:
// drive and called through the test build, with the fuzzer's own invariants.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "fuzz_case.h"
#include "fuzz_run.h"
#include "harness.h"

using namespace dorsk_test;

namespace {

std::string ReadText(const std::wstring &path)
{
    std::ifstream in(::ToUtf8(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::vector<std::wstring> CaseStems()
{
    std::vector<std::wstring> stems;
    WIN32_FIND_DATAW fd;
    std::wstring folder = SourcePath(L"tests\\fuzz_cases\\");
    HANDLE hFind = FindFirstFileW((folder + L"*.case").c_str(), &fd);
    if (hFind == INVALID_HANDLE_VALUE)
        return stems;
    do {
        std::wstring name = fd.cFileName;
        stems.push_back(name.substr(0, name.size() - 5));
    } while (FindNextFileW(hFind, &fd));
    FindClose(hFind);
    std::sort(stems.begin(), stems.end());
    return stems;
}

} // namespace

TEST(FuzzReplay, EveryReproducerKeepsTheInvariants)
{
    std::vector<std::wstring> stems = CaseStems();
    ASSERT_FALSE(stems.empty()) << "no reproducers under tests/fuzz_cases";
    ASSERT_TRUE(fuzz::Runner::MakeFolders());
    for (const std::wstring &stem : stems) {
        SCOPED_TRACE(::ToUtf8(stem));
        std::wstring folder = SourcePath(L"tests\\fuzz_cases\\");
        fuzz::Case c;
        std::wstring libraryName;
        std::string problem = fuzz::ReadReproducer(ReadText(folder + stem + L".json"),
                                                   ReadText(folder + stem + L".case"), c, libraryName);
        ASSERT_EQ(problem, "");
        std::vector<fuzz::Library> pool;
        if (!libraryName.empty()) {
            // the library, built from the case's .rc, where its module table finds it
            std::wstring to = std::wstring(fuzz::kPoolDir) + libraryName;
            ASSERT_TRUE(CopyFileW(BinPath(L"fuzzcase_" + stem + L".dll").c_str(), to.c_str(), FALSE));
            pool.emplace_back();
            ASSERT_TRUE(fuzz::Generator::ReadLibrary(to, libraryName, pool.back()));
        }
        fuzz::Runner runner(pool);
        fuzz::CallOutcome out = runner.Run(c, 60000);
        std::string violations;
        for (const std::string &v : out.violations)
            violations += "\n  - " + v;
        EXPECT_TRUE(out.violations.empty()) << "case " << c.number << " of seed " << c.seed
                                            << (c.faultSlot.empty() ? "" : ", " + c.faultSlot + " call " +
                                                                               std::to_string(c.lFaultAt) + " failed")
                                            << ":" << violations;
        if (!libraryName.empty())
            DeleteFileW((std::wstring(fuzz::kPoolDir) + libraryName).c_str());
    }
    printf("[ figures  ] %d reproducers replayed\n", (int)stems.size());
}
