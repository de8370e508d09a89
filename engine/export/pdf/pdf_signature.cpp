#include "engine/export/pdf/pdf_signature.h"

#include "engine/core/error.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <vector>

namespace engine::export_detail {

namespace {

// Room for what a signature holds beside the certificates and the signature value: algorithm
// names, the signed attributes, the ASN.1 framing.
constexpr std::size_t kSignatureOverhead = 4096;

[[noreturn]] void fail(const std::string& reason) {
    ERR_clear_error();
    throw Error(ErrorKind::Io, reason);
}

// Fails with `reason` and OpenSSL's own words for what went wrong.
[[noreturn]] void failInOpenssl(const std::string& reason) {
    char detail[256] = "";
    if (const unsigned long code = ERR_peek_last_error())
        ERR_error_string_n(code, detail, sizeof detail);
    fail(reason + (detail[0] ? std::string(" (") + detail + ")" : std::string()));
}

std::string nameText(const X509_NAME* name) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_SEP_COMMA_PLUS | ASN1_STRFLGS_UTF8_CONVERT);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_free(bio);
    return text;
}

std::string timeText(const ASN1_TIME* time) {
    BIO* bio = BIO_new(BIO_s_mem());
    if (bio == nullptr)
        return {};
    ASN1_TIME_print(bio, time);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size > 0 ? size : 0));
    BIO_free(bio);
    return text;
}

void appendLength(std::string& out, std::size_t length) {
    if (length < 0x80) {
        out += static_cast<char>(length);
        return;
    }
    std::string bytes;
    for (; length > 0; length >>= 8)
        bytes.insert(bytes.begin(), static_cast<char>(length & 0xFF));
    out += static_cast<char>(0x80 | bytes.size());
    out += bytes;
}

// The DER of the signer's signed attributes as a SET OF, the bytes its signature covers:
// each attribute's encoding, sorted as DER wants a set.
std::string signedAttributes(CMS_SignerInfo* signer) {
    std::vector<std::string> encoded;
    for (int i = 0; i < CMS_signed_get_attr_count(signer); ++i) {
        unsigned char* der = nullptr;
        const int size = i2d_X509_ATTRIBUTE(CMS_signed_get_attr(signer, i), &der);
        if (size <= 0)
            failInOpenssl("cannot encode the signature's attributes");
        encoded.emplace_back(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
        OPENSSL_free(der);
    }
    std::sort(encoded.begin(), encoded.end());
    std::string content;
    for (const std::string& attribute : encoded)
        content += attribute;
    std::string set = "\x31";
    appendLength(set, content.size());
    return set + content;
}

} // namespace

PdfSigner::PdfSigner(const std::string& path, const std::string& password) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        fail("cannot read the signing key " + path);
    PKCS12* bundle = d2i_PKCS12_fp(file, nullptr);
    std::fclose(file);
    if (bundle == nullptr)
        fail("the signing key " + path + " is not a PKCS#12 file");
    // The parse checks the password against the file's MAC first (an empty one also as none
    // at all, as some programs store it): a key derivation that takes a while, done once.
    const int parsed = PKCS12_parse(bundle, password.c_str(), &key_, &certificate_, &chain_);
    const bool wrongPassword = parsed != 1 &&
                               ERR_GET_LIB(ERR_peek_last_error()) == ERR_LIB_PKCS12 &&
                               ERR_GET_REASON(ERR_peek_last_error()) == PKCS12_R_MAC_VERIFY_FAILURE;
    PKCS12_free(bundle);
    // From here on a refusal must free what the parse gave: a constructor that throws runs no
    // destructor.
    try {
        if (wrongPassword)
            fail("wrong password for the signing key " + path);
        if (parsed != 1)
            fail("the signing key " + path + " cannot be read (its encryption may be unsupported)");
        checkUsable(path);
    } catch (...) {
        release();
        throw;
    }
}

void PdfSigner::checkUsable(const std::string& path) const {
    if (key_ == nullptr)
        fail(path + " holds no private key to sign with");
    if (certificate_ == nullptr)
        fail(path + " holds a key but no certificate: a signature needs the certificate");
    if (X509_check_private_key(certificate_, key_) != 1)
        fail("the key in " + path + " does not belong to its certificate " + subject());
    if (X509_cmp_current_time(X509_get0_notAfter(certificate_)) <= 0)
        fail("the signing certificate " + subject() + " expired on " +
             timeText(X509_get0_notAfter(certificate_)));
    if (X509_cmp_current_time(X509_get0_notBefore(certificate_)) >= 0)
        fail("the signing certificate " + subject() + " is not valid before " +
             timeText(X509_get0_notBefore(certificate_)));
}

PdfSigner::~PdfSigner() {
    release();
}

void PdfSigner::release() {
    EVP_PKEY_free(key_);
    X509_free(certificate_);
    sk_X509_pop_free(chain_, X509_free);
    key_ = nullptr;
    certificate_ = nullptr;
    chain_ = nullptr;
}

std::string PdfSigner::subject() const {
    return certificate_ ? nameText(X509_get_subject_name(certificate_)) : std::string();
}

std::size_t PdfSigner::largestSignature() const {
    std::size_t size = kSignatureOverhead + static_cast<std::size_t>(EVP_PKEY_get_size(key_));
    size += static_cast<std::size_t>(i2d_X509(certificate_, nullptr));
    for (int i = 0; i < sk_X509_num(chain_); ++i)
        size += static_cast<std::size_t>(i2d_X509(sk_X509_value(chain_, i), nullptr));
    return size;
}

std::string PdfSigner::sign(std::string_view sha256) const {
    // The signed data is the file, which is not at hand here: the signer's attributes carry its
    // digest, and only they are signed (a detached signature).
    constexpr unsigned kFlags = CMS_DETACHED | CMS_BINARY | CMS_PARTIAL | CMS_NOSMIMECAP;
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        CMS_sign(nullptr, nullptr, nullptr, nullptr, kFlags), CMS_ContentInfo_free);
    if (!cms)
        failInOpenssl("cannot start the signature");
    CMS_SignerInfo* signer =
        CMS_add1_signer(cms.get(), certificate_, key_, EVP_sha256(), kFlags | CMS_CADES);
    if (signer == nullptr)
        failInOpenssl("cannot sign with the key of " + subject());
    for (int i = 0; i < sk_X509_num(chain_); ++i) {
        if (CMS_add1_cert(cms.get(), sk_X509_value(chain_, i)) != 1)
            failInOpenssl("cannot add the certificate chain to the signature");
    }
    if (CMS_signed_get_attr_by_NID(signer, NID_pkcs9_contentType, -1) < 0 &&
        CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_contentType, V_ASN1_OBJECT,
                                    OBJ_nid2obj(NID_pkcs7_data), -1) != 1)
        failInOpenssl("cannot sign with the key of " + subject());
    if (CMS_signed_add1_attr_by_NID(signer, NID_pkcs9_messageDigest, V_ASN1_OCTET_STRING,
                                    sha256.data(), static_cast<int>(sha256.size())) != 1)
        failInOpenssl("cannot sign with the key of " + subject());
    // Signed here rather than by CMS_SignerInfo_sign, which would add the signing time: the
    // PAdES profile wants none in the attributes, and without it the output stays the same.
    const std::string attributes = signedAttributes(signer);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
    std::size_t size = 0;
    if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key_) != 1 ||
        EVP_DigestSign(context.get(), nullptr, &size,
                       reinterpret_cast<const unsigned char*>(attributes.data()),
                       attributes.size()) != 1)
        failInOpenssl("cannot sign with the key of " + subject());
    std::string value(size, '\0');
    if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(value.data()), &size,
                       reinterpret_cast<const unsigned char*>(attributes.data()),
                       attributes.size()) != 1 ||
        ASN1_STRING_set(CMS_SignerInfo_get0_signature(signer), value.data(),
                        static_cast<int>(size)) != 1)
        failInOpenssl("cannot sign with the key of " + subject());
    unsigned char* der = nullptr;
    const int length = i2d_CMS_ContentInfo(cms.get(), &der);
    if (length <= 0)
        failInOpenssl("cannot write the signature");
    std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(length));
    OPENSSL_free(der);
    return bytes;
}

} // namespace engine::export_detail
