#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qorvel::testing {

// The folder of archives that make_test_archives.py writes at build time.
inline std::filesystem::path testArchive(const std::string& name) {
    return std::filesystem::path(QORVEL_TEST_ARCHIVES) / name;
}

// What Python's zipfile read from an archive: name, size and CRC-32 of each entry.
struct ListedEntry {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

inline std::vector<ListedEntry> pythonListing(const std::string& archive) {
    std::ifstream file(testArchive(archive.substr(0, archive.size() - 4) + ".txt"));
    std::vector<ListedEntry> entries;
    std::string name;
    ListedEntry entry;
    while (std::getline(file, entry.name, '\t') && file >> entry.size >> entry.crc) {
        file.ignore(1);
        entries.push_back(entry);
    }
    return entries;
}

}  // namespace qorvel::testing
