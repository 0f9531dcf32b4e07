/*
 * Loads the client certificate, private key and trusted roots from files into one TlsMaterial.
 * LoadTlsFiles reads the three texts whole, then has OpenSSL parse them as a check; the parsed
 * objects are freed and the PEM text itself is returned. The checks share OpenSSL's per-thread
 * error queue, so they empty it when they finish, lest an old error be taken for the next file's.
 */
#include "service/registration/etcd/settings.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace etcd {

namespace {

common::Result<std::string> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return common::Error::New("open " + path + ": " + std::strerror(errno));
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Takes the oldest queued error as the reason and drops the rest.
std::string OpenSslReason() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "no PEM data found";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

// True when `pem` holds at least one certificate and all of it parses.
common::Error CheckCertificates(const std::string& path, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  int count = 0;
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++count;
  }
  BIO_free(bio);
  // The loop also ends in an error at the end of the text: "no start line" after at least one
  // certificate is the normal end. Two good certificates pass; one good and one damaged leave
  // another reason and fail.
  unsigned long last = ERR_peek_last_error();
  bool clean_end = ERR_GET_REASON(last) == PEM_R_NO_START_LINE;
  if (count == 0 || (last != 0 && !clean_end)) {
    std::string reason = OpenSslReason();
    return common::Error::New("tls: failed to load certificates from " + path + ": " + reason);
  }
  ERR_clear_error();
  return {};
}

common::Error CheckKey(const std::string& path, const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (key == nullptr) {
    return common::Error::New("tls: failed to load the private key from " + path + ": " +
                              OpenSslReason());
  }
  EVP_PKEY_free(key);
  ERR_clear_error();
  return {};
}

}  // namespace

common::Result<TlsMaterial> LoadTlsFiles(const std::string& cert_file, const std::string& key_file,
                                         const std::string& ca_file, bool insecure_skip_verify) {
  TlsMaterial m;
  m.insecure_skip_verify = insecure_skip_verify;
  // Pairs a path with the member of `m` it fills. All three are read before any is parsed, so an
  // unreadable file is reported first.
  struct File {
    const std::string& path;
    std::string* into;
  } files[] = {{cert_file, &m.cert_chain}, {key_file, &m.private_key}, {ca_file, &m.roots}};
  for (const File& f : files) {
    common::Result<std::string> text = ReadWhole(f.path);
    if (!text.ok()) return text.error();
    *f.into = std::move(*text);
  }
  if (common::Error err = CheckCertificates(cert_file, m.cert_chain)) return err;
  if (common::Error err = CheckKey(key_file, m.private_key)) return err;
  if (common::Error err = CheckCertificates(ca_file, m.roots)) return err;
  return m;
}

}  // namespace etcd
