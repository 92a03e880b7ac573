// sample_scan.h - the sample scan, the README's example scan: all areas but
// alternate data streams, one hidden registry item and one hidden process.
// It is one description, tests/fixtures/sdk_example.json, built into the
// program as text (sample_scan_json.h) and read like any other.
#pragma once

#include <string>

#include "sample_scan_json.h"
#include "scan_json.h"

// Fills scan as ReadScan does; "" or the problem.
inline std::string ReadSampleScan(const LibraryPlace &place, ScanRecords &scan)
{
    return ReadScan(kSampleScanJson, place, scan);
}

// The same with the command line's language (bLanguageGiven): its module
// table is then left for UseLanguage, as ReadScan leaves it.
inline std::string ReadSampleScan(const LibraryPlace &place, bool bLanguageGiven, ScanRecords &scan)
{
    ScanExtras extras;
    return ReadScan(kSampleScanJson, place, bLanguageGiven, scan, extras);
}
