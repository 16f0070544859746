#pragma once

// Certificates made at test time: a CA and a leaf it signs for "localhost"
// and 127.0.0.1, plus a second, unrelated CA with its own leaf.

#include <string>

namespace tamzo::testing {

struct Issued {
  std::string certificate_pem;
  std::string key_pem;
};

struct TestPki {
  Issued ca;
  Issued leaf;        // signed by `ca`
  Issued other_ca;    // shares nothing with `ca`
  Issued other_leaf;  // signed by `other_ca`, same names as `leaf`

  // P-256 keys, SHA-256 signatures, valid from an hour ago for 30 days.
  static TestPki generate();
};

// A three-level chain: a root, an intermediate CA it signs, and a leaf for
// "localhost" and 127.0.0.1 signed by the intermediate.
struct TestChain {
  Issued root;
  Issued intermediate;
  Issued leaf;

  static TestChain generate();
};

}  // namespace tamzo::testing
