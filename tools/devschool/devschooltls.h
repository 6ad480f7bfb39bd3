#pragma once

#include <QString>

class QFile;

// The certificate material of the HTTPS server, kept in <data>/tls:
// a local certificate authority (ca.pem, the file clients trust) and the
// server's certificate for 127.0.0.1 and localhost signed by it (server.pem,
// server.key). Made with OpenSSL when missing or near its end; the
// authority's private key is never written anywhere.
struct DevSchoolTls
{
    QString caPath;
    QString certPath;
    QString keyPath;

    // Reuses valid material in <dataDir>/tls or makes new. False on failure.
    bool prepare(const QString &dataDir, QString *error = nullptr);
};

// Opens `path` for writing (emptied) as a file only its owner can read and
// write, from the moment it exists; an existing file gets that mode first.
bool devSchoolOpenPrivateFile(QFile &file, const QString &path);
