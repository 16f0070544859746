// An outside corpus of JSON parsing cases, read in place from the shared test
// data when it is there: every file under its "json" folder named y_*.json
// must be read, every n_*.json refused, and an i_*.json may go either way but
// must not crash.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/bounded.hpp"

namespace tamzo::json {
namespace {

namespace fs = std::filesystem;

fs::path corpus_folder() {
  const char* folder = std::getenv("TAMZO_SHARED_TESTDATA");
  const std::string base = folder && *folder ? folder : TAMZO_SHARED_TESTDATA;
  return fs::path(base) / "json";
}

std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(JsonConformance, ReadsEveryValidCaseAndRefusesEveryInvalidOne) {
  const fs::path folder = corpus_folder();
  std::error_code error;
  if (!fs::is_directory(folder, error)) GTEST_SKIP() << "no JSON parsing cases at " << folder;
  std::size_t valid = 0, invalid = 0, either = 0;
  for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || entry.path().extension() != ".json" || name.size() < 3 || name[1] != '_') continue;
    const std::string text = read_bytes(entry.path());
    const bool read = parse(text).has_value();
    // Every way of reading agrees.
    std::vector<Pointer> repeated;
    EXPECT_EQ(parse<OrderedJson>(text, {.repeated_keys = &repeated}).has_value(), read) << name;
    switch (name[0]) {
      case 'y':
        ++valid;
        EXPECT_TRUE(read) << name;
        break;
      case 'n':
        ++invalid;
        EXPECT_FALSE(read) << name;
        break;
      case 'i':
        ++either;
        break;
      default:
        break;
    }
  }
  EXPECT_FALSE(error) << error.message();
  std::cout << "json conformance: " << valid << " valid, " << invalid << " invalid, " << either << " either way, under "
            << folder << "\n";
  EXPECT_GT(valid, 0u);
  EXPECT_GT(invalid, 0u);
}

}  // namespace
}  // namespace tamzo::json
