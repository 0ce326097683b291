/*
 * Builds throwaway X.509 certificates with fresh P-256 keys through OpenSSL. Both public makers
 * end in make(): the self-signed path passes no issuer, while the signed path first parses the
 * authority's PEM back into OpenSSL objects. There the certificate is filled in, extended, signed
 * and finally exported as PEM, DER and a key pin. OpenSSL handles stay inside; callers receive
 * plain strings and bytes.
 */
#include "support/certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace velmora::testsupport {
namespace {

template <class T, void (*F)(T*)>
struct deleter {
  void operator()(T* p) const { F(p); }
};
using pkeyPtr = std::unique_ptr<EVP_PKEY, deleter<EVP_PKEY, EVP_PKEY_free>>;
using x509Ptr = std::unique_ptr<X509, deleter<X509, X509_free>>;
using bioPtr = std::unique_ptr<BIO, deleter<BIO, BIO_free_all>>;

base::Error sslError(const char* what) { return base::Error::New(std::string("testsupport: ") + what); }

std::string bioText(BIO* b) {
  char* data = nullptr;
  // The BIO keeps ownership of this memory, so the text is copied out before the caller's BIO is
  // freed.
  long n = BIO_get_mem_data(b, &data);
  return std::string(data, static_cast<size_t>(n));
}

// Builds one extension from OpenSSL's config-style text. The context supplies the certificates
// that "hash" and "keyid" are computed from, so the subject's public key must already be set.
bool addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) return false;
  // X509_add_ext stores its own copy, so ext is freed here whether or not adding worked; -1
  // appends at the end.
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

base::Result<pkeyPtr> readKey(const std::string& pem) {
  bioPtr b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  pkeyPtr k(PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr));
  if (!k) return sslError("bad key PEM");
  return k;
}

base::Result<x509Ptr> readCert(const std::string& pem) {
  bioPtr b(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  x509Ptr c(PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr));
  if (!c) return sslError("bad certificate PEM");
  return c;
}

// Makes a key and a certificate for `opts`, signed by `issuerKey` under `issuer`'s name, or by
// its own key when there is no issuer.
base::Result<Certificate> make(const CertOptions& opts, X509* issuer, EVP_PKEY* issuerKey) {
  pkeyPtr key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!key) return sslError("key generation failed");
  x509Ptr cert(X509_new());
  // The field is zero-based: 2 means version 3, which extensions require.
  X509_set_version(cert.get(), 2);
  uint8_t serial[16];
  RAND_bytes(serial, sizeof(serial));
  // Clearing the top bit keeps the DER integer within 16 bytes, since a leading 0xff would need an
  // extra zero byte to stay positive; here it becomes 0x7f.
  serial[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(serial, sizeof(serial), nullptr);
  BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
  BN_free(bn);
  // Starting an hour in the past tolerates a peer whose clock runs slightly behind. The end is
  // counted from now, so 7 days gives 604800 seconds ahead.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * opts.ValidDays);
  X509_set_pubkey(cert.get(), key.get());

  std::string cn = !opts.DNSNames.empty()      ? opts.DNSNames[0]
                   : !opts.IPAddresses.empty() ? opts.IPAddresses[0]
                                               : "velmora test";
  if (opts.IsCA) cn = "velmora test authority";
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);

  // Without an issuer the certificate acts as its own, matching the issuer name set above.
  X509* signer = issuer ? issuer : cert.get();
  bool ok = true;
  if (opts.IsCA) {
    ok = ok && addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    ok = ok && addExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = ok && addExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    ok = ok && addExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    ok = ok && addExt(cert.get(), signer, NID_ext_key_usage, "serverAuth,clientAuth");
  }
  ok = ok && addExt(cert.get(), signer, NID_subject_key_identifier, "hash");
  // "keyid" copies the issuer's subject key identifier, which exists because the line above gives
  // one to certificates made here.
  if (issuer) ok = ok && addExt(cert.get(), signer, NID_authority_key_identifier, "keyid");
  std::string san;
  for (const std::string& d : opts.DNSNames) {
    if (!san.empty()) san.push_back(',');
    san.append("DNS:").append(d);
  }
  for (const std::string& ip : opts.IPAddresses) {
    if (!san.empty()) san.push_back(',');
    san.append("IP:").append(ip);
  }
  if (!san.empty()) ok = ok && addExt(cert.get(), signer, NID_subject_alt_name, san);
  if (!ok) return sslError("certificate extension failed");
  // The signature covers every field and extension, so nothing may change after this point.
  if (X509_sign(cert.get(), issuerKey ? issuerKey : key.get(), EVP_sha256()) <= 0) {
    return sslError("signing failed");
  }

  Certificate out;
  bioPtr certBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_X509(certBio.get(), cert.get());
  out.CertPEM = bioText(certBio.get());
  bioPtr keyBio(BIO_new(BIO_s_mem()));
  PEM_write_bio_PrivateKey(keyBio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  out.KeyPEM = bioText(keyBio.get());
  // The first call only measures; the second writes and advances p to the end, which is why a
  // separate pointer is passed and later reset for the key.
  int n = i2d_X509(cert.get(), nullptr);
  out.CertDER.resize(static_cast<size_t>(n));
  uint8_t* p = out.CertDER.data();
  i2d_X509(cert.get(), &p);
  int m = i2d_PUBKEY(key.get(), nullptr);
  base::Bytes spki(static_cast<size_t>(m));
  p = spki.data();
  i2d_PUBKEY(key.get(), &p);
  // Hashing the public key alone makes the pin independent of names, dates and serial.
  out.Pin.resize(SHA256_DIGEST_LENGTH);
  SHA256(spki.data(), spki.size(), out.Pin.data());
  return out;
}

}  // namespace

CertOptions LoopbackOptions() {
  CertOptions o;
  o.DNSNames = {"localhost"};
  o.IPAddresses = {"127.0.0.1"};
  return o;
}

base::Result<Certificate> MakeSelfSigned(const CertOptions& opts) {
  return make(opts, nullptr, nullptr);
}

base::Result<Certificate> MakeSignedBy(const Certificate& ca, const CertOptions& opts) {
  // make() only borrows these raw pointers, and both owners live until it returns.
  VELMORA_ASSIGN_OR_RETURN(x509Ptr caCert, readCert(ca.CertPEM));
  VELMORA_ASSIGN_OR_RETURN(pkeyPtr caKey, readKey(ca.KeyPEM));
  return make(opts, caCert.get(), caKey.get());
}

}  // namespace velmora::testsupport
