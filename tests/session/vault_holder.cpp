// Opens a profile vault in a process of its own and holds it until its
// standard input closes. Prints "open" or the refusal code, then a line end.

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "fake_keychain.hpp"
#include "session/vault/vault.hpp"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto vault = tamzo::session::vault::Vault::open(argv[1], "origin-holder",
                                                  std::make_shared<tamzo::session::testing::FakeKeychain>());
  std::printf("%s\n", vault.ok() ? "open" : std::string(vault.error().code()).c_str());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  return 0;
}
