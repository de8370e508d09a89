// Signatures of PDF files: a signing key and its certificate from a PKCS#12 file, and detached
// CMS signatures (ETSI.CAdES.detached, SHA-256) over the file's bytes, made with OpenSSL.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct evp_pkey_st;
struct x509_st;
struct stack_st_X509;

namespace engine::export_detail {

class PdfSigner {
public:
    // Reads the key and certificate. Throws engine::Error with the reason when the file cannot
    // be read, the password is wrong, it holds no key or no certificate, the two do not belong
    // together, or the certificate is expired or not yet valid.
    PdfSigner(const std::string& path, const std::string& password);
    ~PdfSigner();
    PdfSigner(const PdfSigner&) = delete;
    PdfSigner& operator=(const PdfSigner&) = delete;

    // The CMS SignedData (DER) whose signed attributes carry `sha256`, the digest of the signed
    // bytes, and the certificate (CAdES signing-certificate-v2). No signing time is included,
    // so the same file and key give the same signature (for RSA keys).
    std::string sign(std::string_view sha256) const;
    // A size that sign()'s result never exceeds.
    std::size_t largestSignature() const;
    // The certificate's subject, e.g. "CN=Ledger Office,O=Tavora".
    std::string subject() const;

private:
    // Throws engine::Error when the parsed key and certificate cannot sign (see the constructor).
    void checkUsable(const std::string& path) const;
    // Frees the key, certificate and chain (each may be null).
    void release();

    evp_pkey_st* key_ = nullptr;
    x509_st* certificate_ = nullptr;
    stack_st_X509* chain_ = nullptr;
};

} // namespace engine::export_detail
