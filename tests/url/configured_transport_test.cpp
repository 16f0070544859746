// The transport built from the configuration folder and the two environment
// variables.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "configuration.hpp"
#include "gateway/transport.hpp"
#include "test_pki.hpp"

namespace tamzo::configuration {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp folder, and both environment variables are unset before and after
// it, so a setenv in one test cannot leak into the next.
class ConfiguredTransport : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tamzo-transport-XXXXXX").string();
    // An ASSERT failure in SetUp stops the test body from running with an empty folder_.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    ::unsetenv(gateway_origin_variable);
    ::unsetenv(gateway_ca_file_variable);
  }
  void TearDown() override {
    ::unsetenv(gateway_origin_variable);
    ::unsetenv(gateway_ca_file_variable);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  void write(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ::chmod(path.c_str(), mode);
  }
  // Builds a new transport from folder_ and the current environment on each call, so a test can
  // change the variables or the file between calls. Returns the origin, or the error code on
  // failure.
  std::string outcome() {
    auto transport = configured_transport(folder_);
    return transport ? (*transport)->origin().origin() : std::string(transport.error().code());
  }

  fs::path folder_;
};

TEST_F(ConfiguredTransport, DefaultOriginWithSystemRootsWhenNothingIsSet) {
  EXPECT_EQ(outcome(), "https://gateway.tamzo.ru");
}

// An empty variable is refused; it is not treated as unset.
TEST_F(ConfiguredTransport, EnvironmentOriginWhenThereIsNoFile) {
  ::setenv(gateway_origin_variable, "https://env.example:8443", 1);
  EXPECT_EQ(outcome(), "https://env.example:8443");
  ::setenv(gateway_origin_variable, "", 1);
  EXPECT_EQ(outcome(), "gateway_configuration_invalid");
}

// Once the file exists it wins over the variable. After the chmod to 0644 it is unusable, yet the
// still-valid variable is not used in its place.
TEST_F(ConfiguredTransport, AnUnusableFileIsNotReplacedByTheEnvironment) {
  ::setenv(gateway_origin_variable, "https://env.example", 1);
  write(folder_ / "gateway-origin", "https://file.example\n", 0600);
  EXPECT_EQ(outcome(), "https://file.example");
  ::chmod((folder_ / "gateway-origin").c_str(), 0644);
  EXPECT_EQ(outcome(), "gateway_configuration_invalid");
}

// The CA file variable works as follows. Empty counts as unset, a relative path is refused, an
// absolute path to an existing PEM is accepted, and an absolute path to a missing file is refused.
// The origin stays the default in every accepted case.
TEST_F(ConfiguredTransport, CaFileEmptyIsUnsetRelativeIsInvalidAbsoluteIsUsed) {
  auto pki = tamzo::testing::TestPki::generate();
  write(folder_ / "ca.pem", pki.ca.certificate_pem, 0600);
  ::setenv(gateway_ca_file_variable, "", 1);
  EXPECT_EQ(outcome(), "https://gateway.tamzo.ru");
  ::setenv(gateway_ca_file_variable, "ca.pem", 1);
  EXPECT_EQ(outcome(), "gateway_configuration_invalid");
  ::setenv(gateway_ca_file_variable, (folder_ / "ca.pem").c_str(), 1);
  EXPECT_EQ(outcome(), "https://gateway.tamzo.ru");
  ::setenv(gateway_ca_file_variable, (folder_ / "missing.pem").c_str(), 1);
  EXPECT_EQ(outcome(), "gateway_configuration_invalid");
}

}  // namespace
}  // namespace tamzo::configuration
