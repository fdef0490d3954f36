/*
 * Builds the certificates the tests use with OpenSSL: each identity gets a fresh P-256 key and a
 * certificate signed either by its own key or by another identity's key. Extensions mark it as an
 * authority or as a server certificate. The TestPki constructor issues the authority first, then
 * its PEM text, then server certificates signed by it. Any failing OpenSSL step throws
 * std::runtime_error through check.
 */
#include "test_pki.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace fake {
namespace {

// Every OpenSSL step goes through this, so a failure anywhere becomes one exception naming the
// step rather than a half-built certificate.
void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("cannot make test certificates: ") + what);
}

std::unique_ptr<EVP_PKEY, KeyFree> newKey() {
    std::unique_ptr<EVP_PKEY, KeyFree> key(EVP_EC_gen("P-256"));
    check(key != nullptr, "EC key generation");
    return key;
}

void addExtension(X509* certificate, X509* issuer, int nid, const char* value) {
    X509V3_CTX context;
    // The context names the issuer and subject; the "hash" subject key identifier is computed from
    // the subject's public key, which issue sets before adding any extension.
    X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
    check(extension != nullptr, "extension");
    check(X509_add_ext(certificate, extension, -1) == 1, "adding an extension");
    X509_EXTENSION_free(extension);
}

// Signs a certificate for `name` with `issuerKey`; a null issuer makes it self-signed. A server
// certificate without `altNames` is checked against its common name.
Identity issue(const char* name, const char* altNames, bool isAuthority, const Identity* issuer) {
    Identity made{std::unique_ptr<X509, X509Free>(X509_new()), newKey()};
    X509* cert = made.certificate.get();
    // Shared by every call in the process, so certificates get the distinct serials 1, 2, 3 and so
    // on in the order they are made.
    static long serial = 1;
    // The value 2 selects X.509 version 3, which is needed for the extensions added below.
    check(X509_set_version(cert, 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++) == 1, "serial");
    // Valid from one hour before now (-3600 s) to seven days after (604800 s).
    check(X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr, "validity");
    check(X509_gmtime_adj(X509_getm_notAfter(cert), 7L * 24 * 3600) != nullptr, "validity");
    check(X509_set_pubkey(cert, made.key.get()) == 1, "public key");
    X509_NAME* subject = X509_get_subject_name(cert);
    check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(name), -1, -1, 0) == 1,
          "subject");
    // With no issuer the certificate names itself as issuer and is signed with its own new key.
    X509* issuerCert = issuer != nullptr ? issuer->certificate.get() : cert;
    EVP_PKEY* issuerKey = issuer != nullptr ? issuer->key.get() : made.key.get();
    check(X509_set_issuer_name(cert, X509_get_subject_name(issuerCert)) == 1, "issuer");
    // Authorities get CA:TRUE and may sign certificates; server certificates get CA:FALSE and
    // serverAuth use.
    if (isAuthority) {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert, issuerCert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert, issuerCert, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
        if (altNames != nullptr) addExtension(cert, issuerCert, NID_subject_alt_name, altNames);
    }
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    check(X509_sign(cert, issuerKey, EVP_sha256()) > 0, "signing");
    return made;
}

std::string toPem(X509* certificate) {
    // BIO_get_mem_data points into the BIO's buffer, so the text is copied into the string before
    // the BIO is freed.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    check(bio != nullptr && PEM_write_bio_X509(bio.get(), certificate) == 1, "PEM");
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace

// Members are initialized in TestPki's declaration order, so `authority` already exists when
// authorityPem and the server certificates use it.
TestPki::TestPki()
    : authority(issue("Mirrodane Test Authority", nullptr, true, nullptr)),
      authorityPem(toPem(authority.certificate.get())),
      loopback(issue("localhost", "DNS:localhost,IP:127.0.0.1", false, &authority)),
      otherName(issue("other.invalid", "DNS:other.invalid", false, &authority)),
      controlName(issue("\x1b]0;owned\x07\x1b[2J", nullptr, false, &authority)) {
    // The stranger is local and is destroyed when the constructor ends, so `untrusted` carries a
    // signature from a key that no test holds.
    const Identity stranger = issue("Unknown Authority", nullptr, true, nullptr);
    untrusted = issue("localhost", "DNS:localhost,IP:127.0.0.1", false, &stranger);
}

}  // namespace fake
