/*
 * Creates or reuses the TLS files of a local HTTPS server. prepare() sets the three paths and
 * returns early if usable() accepts what is on disk; otherwise it makes two keys, a self-signed
 * authority and a server certificate signed by it, and writes them as PEM. Both certificates come
 * from makeCert(), which needs a finished issuer for the second, since that one takes over its
 * name and key identifier. The authority's key ends with prepare(), so renewing the server
 * certificate also replaces the authority.
 */
#include "devschooltls.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace {

template<typename T, void (*F)(T *)>
struct Deleter
{
    void operator()(T *p) const { F(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

// In seconds this is 397 * 24 * 3600 = 34,300,800. usable() asks for seven days more, so a set is
// reused for about 390 days.
const long kValidDays = 397;

KeyPtr makeKey()
{
    return KeyPtr(EVP_EC_gen("P-256"));
}

bool addExtension(X509 *cert, X509 *issuer, int nid, const char *value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // "hash" reads the public key from cert and "keyid" reads the identifier from issuer, so both
    // must be in place before the extension is built.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION *ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so ext is freed here either way.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

CertPtr makeCert(EVP_PKEY *key, const char *commonName, X509 *issuer, EVP_PKEY *issuerKey)
{
    CertPtr cert(X509_new());
    if (!cert)
        return nullptr;
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clears the top bit so that the serial is positive and fits in 16 bytes when encoded: a first
    // byte of 0xff becomes 0x7f.
    serial[0] &= 0x7f;
    BIGNUM *bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValidDays * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("Local school services"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(commonName), -1, -1, 0);
    // Without an issuer the certificate names itself, so its subject must be complete by now.
    X509 *signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    bool ok = addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (!issuer) {
        // pathlen:0 lets this authority sign end certificates but no further authorities.
        ok = ok && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0")
             && addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always")
             && addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE")
             && addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment")
             && addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth")
             && addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // The signature covers the fields set above, so it comes last; X509_sign returns its size, or
    // 0 on failure.
    if (!ok || X509_sign(cert.get(), issuerKey, EVP_sha256()) <= 0)
        return nullptr;
    return cert;
}

} // namespace

bool devSchoolOpenPrivateFile(QFile &file, const QString &path)
{
    // The mode given here counts only when the file is created, hence the fchmod below for one
    // that exists. O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return false;
    // Once open() succeeds, file owns fd and closes it; until then it must be closed here.
    if (::fchmod(fd, 0600) != 0 || !file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

namespace {

bool writeBio(const QString &path, BIO *bio, bool privateFile)
{
    char *data = nullptr;
    // data points into the BIO's own memory, so bio must stay alive until the write is done.
    const long len = BIO_get_mem_data(bio, &data);
    QFile f(path);
    if (privateFile ? !devSchoolOpenPrivateFile(f, path) : !f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    return f.write(data, len) == len;
}

bool writeCerts(const QString &path, std::initializer_list<X509 *> certs)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    for (X509 *c : certs)
        if (PEM_write_bio_X509(bio.get(), c) != 1)
            return false;
    return writeBio(path, bio.get(), false);
}

bool writeKey(const QString &path, EVP_PKEY *key)
{
    BioPtr bio(BIO_new(BIO_s_mem()));
    // No cipher is given, so the PEM text is unencrypted and the file mode is what guards the key.
    if (PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return false;
    return writeBio(path, bio.get(), true);
}

// Still usable for a while: the files exist, parse, and stay valid a week more.
bool usable(const DevSchoolTls &tls)
{
    if (!QFileInfo::exists(tls.keyPath))
        return false;
    const auto ca = QSslCertificate::fromPath(tls.caPath);
    const auto server = QSslCertificate::fromPath(tls.certPath);
    if (ca.isEmpty() || server.isEmpty())
        return false;
    const QDateTime soon = QDateTime::currentDateTimeUtc().addDays(7);
    // first() is the server's own certificate because prepare() writes it ahead of the authority
    // in server.pem.
    return ca.first().expiryDate() > soon && server.first().expiryDate() > soon
           && server.first().issuerDisplayName() == ca.first().subjectDisplayName();
}

} // namespace

bool DevSchoolTls::prepare(const QString &dataDir, QString *error)
{
    const QString dir = dataDir + QStringLiteral("/tls");
    QDir().mkpath(dir);
    caPath = dir + QStringLiteral("/ca.pem");
    certPath = dir + QStringLiteral("/server.pem");
    keyPath = dir + QStringLiteral("/server.key");
    if (usable(*this))
        return true;

    auto fail = [error](const char *what) {
        if (error)
            *error = QString::fromLatin1(what);
        return false;
    };
    KeyPtr caKey = makeKey();
    KeyPtr serverKey = makeKey();
    if (!caKey || !serverKey)
        return fail("key generation failed");
    CertPtr ca = makeCert(caKey.get(), "Local school services CA", nullptr, caKey.get());
    if (!ca)
        return fail("authority certificate failed");
    CertPtr server = makeCert(serverKey.get(), "127.0.0.1", ca.get(), caKey.get());
    if (!server)
        return fail("server certificate failed");
    if (!writeKey(keyPath, serverKey.get()) || !writeCerts(certPath, {server.get(), ca.get()})
        || !writeCerts(caPath, {ca.get()}))
        return fail("cannot write the certificate files");
    return true;
}
