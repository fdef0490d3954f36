#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace fake {

struct X509Free {
    void operator()(X509* certificate) const { X509_free(certificate); }
};
struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};

// A certificate with its private key.
struct Identity {
    std::unique_ptr<X509, X509Free> certificate;
    std::unique_ptr<EVP_PKEY, KeyFree> key;
};

// Certificates made when a test starts: a certificate authority and what a loopback server can
// present. Only `authorityPem` is trusted by the tests.
struct TestPki {
    TestPki();

    Identity authority;
    std::string authorityPem;
    Identity loopback;   // for "localhost" and 127.0.0.1, signed by the authority
    Identity otherName;  // for "other.invalid" only, signed by the authority
    // Named only by a common name of control characters, which libcurl quotes when it refuses
    // the certificate; signed by the authority.
    Identity controlName;
    Identity untrusted;  // for "localhost" and 127.0.0.1, signed by an authority nobody trusts
};

}  // namespace fake
