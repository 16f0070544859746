#include "gateway/transport_tls.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include <boost/asio/ssl/host_name_verification.hpp>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace tamzo::gateway::transport {
namespace {

struct Free {
  void operator()(BIO* p) const { BIO_free(p); }
  void operator()(X509* p) const { X509_free(p); }
};

struct PemBlock {
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  ~PemBlock() {
    OPENSSL_free(name);
    OPENSSL_free(header);
    OPENSSL_free(data);
  }
};

bool is_certificate_block(std::string_view name) {
  return name == PEM_STRING_X509 || name == PEM_STRING_X509_OLD || name == PEM_STRING_X509_TRUSTED;
}

// Every block whose label names a key ("PRIVATE KEY", "EC PRIVATE KEY",
// "ENCRYPTED PRIVATE KEY", ...) or an identity bundle counts as a key.
bool is_key_block(std::string_view name) {
  return name.find("PRIVATE KEY") != std::string_view::npos || name == "PKCS12";
}

// The single certificate of `pem`, or nothing.
std::unique_ptr<X509, Free> single_certificate(std::string_view pem) {
  std::unique_ptr<BIO, Free> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return nullptr;
  std::unique_ptr<X509, Free> certificate;
  int certificates = 0;
  for (;;) {
    PemBlock block;
    long length = 0;
    if (PEM_read_bio(bio.get(), &block.name, &block.header, &block.data, &length) != 1) {
      // Running out of blocks is the normal end; a malformed block is not.
      unsigned long error = ERR_peek_last_error();
      bool finished = ERR_GET_LIB(error) == ERR_LIB_PEM && ERR_GET_REASON(error) == PEM_R_NO_START_LINE;
      ERR_clear_error();
      if (!finished) return nullptr;
      break;
    }
    std::string_view name = block.name;
    if (is_key_block(name)) return nullptr;
    if (!is_certificate_block(name)) continue;
    if (++certificates > 1) return nullptr;
    const unsigned char* cursor = block.data;
    certificate.reset(name == PEM_STRING_X509_TRUSTED ? d2i_X509_AUX(nullptr, &cursor, length)
                                                      : d2i_X509(nullptr, &cursor, length));
    if (!certificate || cursor != block.data + length) return nullptr;
  }
  ERR_clear_error();
  return certificate;
}

}  // namespace

bool is_single_certificate(std::string_view pem) { return single_certificate(pem) != nullptr; }

std::optional<std::string> read_ca_file(const std::filesystem::path& path) {
  if (!path.is_absolute()) return std::nullopt;
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (descriptor < 0) return std::nullopt;
  // One byte more than allowed tells an oversized file from one at the limit.
  std::string bytes(ca_file_limit + 1, '\0');
  std::size_t held = 0;
  bool failed = false;
  while (held < bytes.size()) {
    ssize_t n = ::read(descriptor, bytes.data() + held, bytes.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed = true;
      break;
    }
    if (n == 0) break;
    held += static_cast<std::size_t>(n);
  }
  ::close(descriptor);
  if (failed || held > ca_file_limit) return std::nullopt;
  bytes.resize(held);
  if (!is_single_certificate(bytes)) return std::nullopt;
  return bytes;
}

std::shared_ptr<boost::asio::ssl::context> make_client_context(const std::optional<std::string>& ca_pem,
                                                               bool offer_http11) {
  namespace ssl = boost::asio::ssl;
  try {
    auto context = std::make_shared<ssl::context>(ssl::context::tls_client);
    SSL_CTX* native = context->native_handle();
    if (SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION) != 1) return nullptr;
    context->set_options(ssl::context::default_workarounds | ssl::context::no_compression);
    context->set_verify_mode(ssl::verify_peer);
    if (ca_pem) {
      // A fresh context trusts nothing: the configured certificate becomes
      // the only anchor because the default paths are never loaded. It is an
      // anchor whatever it is, an intermediate as much as a root: without the
      // partial-chain flag OpenSSL would insist on reaching a self-signed
      // root behind it.
      auto certificate = single_certificate(*ca_pem);
      if (!certificate) return nullptr;
      X509_STORE* store = SSL_CTX_get_cert_store(native);
      if (X509_STORE_add_cert(store, certificate.get()) != 1 ||
          X509_STORE_set_flags(store, X509_V_FLAG_PARTIAL_CHAIN) != 1)
        return nullptr;
    } else {
      boost::system::error_code error;
      context->set_default_verify_paths(error);
      if (error) return nullptr;
    }
    if (offer_http11) {
      static const unsigned char http11[] = "\x08http/1.1";
      // Zero is success for this call.
      if (SSL_CTX_set_alpn_protos(native, http11, sizeof http11 - 1) != 0) return nullptr;
    }
    return context;
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool prepare_client_stream(TlsStream& stream, const Destination& destination) {
  // Names go out as SNI; addresses are not names and are checked against the
  // certificate's IP entries instead.
  if (!destination.is_address && SSL_set_tlsext_host_name(stream.native_handle(), destination.host.c_str()) != 1)
    return false;
  stream.set_verify_callback(boost::asio::ssl::host_name_verification(destination.host));
  return true;
}

}  // namespace tamzo::gateway::transport

namespace tamzo::gateway {

bool TlsConnector::prepare(TlsStream& stream) const { return transport::prepare_client_stream(stream, destination_); }

}  // namespace tamzo::gateway
