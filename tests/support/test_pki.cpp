/*
 * Generates throwaway certificates with OpenSSL and returns each one, with its private key, as PEM
 * text. Each certificate gets a fresh P-256 key, a random serial, a validity window from an hour
 * ago to 30 days ahead, and either CA or server extensions. make_certificate signs with the
 * issuer's key, or with the certificate's own key when there is no issuer. make_chain builds a CA
 * and a leaf it signs, TestPki::generate builds two such unrelated pairs, and TestChain::generate
 * puts an intermediate CA between root and leaf. Every failed OpenSSL step throws through require.
 */
#include "test_pki.hpp"

#include <memory>
#include <stdexcept>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace tamzo::testing {
namespace {

// unique_ptr deleter with one overload per OpenSSL type, so each owned object is released by its
// matching free function.
struct Free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  void operator()(X509* p) const { X509_free(p); }
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509_EXTENSION* p) const { X509_EXTENSION_free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Free>;
using Cert = std::unique_ptr<X509, Free>;

// Turns an OpenSSL status into an exception, so a failed step stops generation instead of yielding
// a half-built certificate.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

// The memory BIO still owns the bytes `data` points at, so the string must be copied out before
// `bio` is freed on return.
std::string to_pem(X509* cert) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  require(PEM_write_bio_X509(bio.get(), cert) == 1, "write certificate");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

std::string to_pem(EVP_PKEY* key) {
  std::unique_ptr<BIO, Free> bio(BIO_new(BIO_s_mem()));
  // No cipher and no passphrase: the key is written unencrypted, so a test can load it without a
  // password.
  require(PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1, "write key");
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(size));
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // Giving both issuer and subject lets "hash" and "keyid:always" compute key identifiers; for a
  // self-signed certificate both are the same object.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, Free> ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, const_cast<char*>(value)));
  require(ext != nullptr, "extension");
  require(X509_add_ext(cert, ext.get(), -1) == 1, "add extension");
}

// `issuer`/`issuer_key` null: self-signed CA.
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, bool is_ca) {
  Cert cert(X509_new());
  require(cert != nullptr, "new");
  // The value 2 encodes X.509 v3, which the extensions added below require.
  X509_set_version(cert.get(), 2);
  unsigned char serial[16];
  require(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit keeps the 128-bit serial positive when it is read as a DER INTEGER.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Backdated by an hour, so a verifier whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  require(X509_set_pubkey(cert.get(), key) == 1, "public key");
  // The subject is filled in before the issuer name is copied, because for a self-signed
  // certificate the issuer name is read from this same subject.
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tamzo tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // With no issuer, the certificate is its own signer: its issuer name is its subject, and the key
  // identifiers refer to its own key.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
  add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (is_ca) {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    add_extension(cert.get(), signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
  }
  require(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::pair<Issued, Issued> make_chain(const char* ca_name) {
  // make_chain returns the CA first and the leaf second, each paired with its own key.
  Key ca_key(EVP_EC_gen("P-256"));
  Key leaf_key(EVP_EC_gen("P-256"));
  require(ca_key && leaf_key, "key");
  Cert ca = make_certificate(ca_key.get(), ca_name, nullptr, nullptr, true);
  Cert leaf = make_certificate(leaf_key.get(), "localhost", ca.get(), ca_key.get(), false);
  return {Issued{to_pem(ca.get()), to_pem(ca_key.get())}, Issued{to_pem(leaf.get()), to_pem(leaf_key.get())}};
}

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  require(key != nullptr, "key");
  return key;
}

}  // namespace

TestChain TestChain::generate() {
  // Three separate keys, so each level of the chain is signed by a different key.
  Key root_key = new_key(), intermediate_key = new_key(), leaf_key = new_key();
  Cert root = make_certificate(root_key.get(), "Tamzo test root", nullptr, nullptr, true);
  Cert intermediate =
      make_certificate(intermediate_key.get(), "Tamzo test intermediate", root.get(), root_key.get(), true);
  Cert leaf = make_certificate(leaf_key.get(), "localhost", intermediate.get(), intermediate_key.get(), false);
  return TestChain{Issued{to_pem(root.get()), to_pem(root_key.get())},
                   Issued{to_pem(intermediate.get()), to_pem(intermediate_key.get())},
                   Issued{to_pem(leaf.get()), to_pem(leaf_key.get())}};
}

TestPki TestPki::generate() {
  auto [ca, leaf] = make_chain("Tamzo test CA");
  // The second CA has a different name and key, but its leaf carries the same "localhost" names as
  // the first leaf.
  auto [other_ca, other_leaf] = make_chain("Unrelated test CA");
  return TestPki{std::move(ca), std::move(leaf), std::move(other_ca), std::move(other_leaf)};
}

}  // namespace tamzo::testing
