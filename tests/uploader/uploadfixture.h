#pragma once

#include "devschool.h"
#include "devschoolstorage.h"
#include "utils/zmappconfig.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest/QtTest>

#include <memory>

// The local school services in-process, and the client's storage settings
// pointing at them.
struct UploadFixture
{
    std::unique_ptr<DevSchool> school;
    QTemporaryDir files;

    bool start()
    {
        DevSchool::Options options;
        options.seedDemo = false;
        school.reset(new DevSchool(options));
        if (!school->start())
            return false;
        configure(DevSchoolStorage::demoAccessKeySecret(), DevSchoolStorage::demoOperatorPassword());
        return true;
    }

    // The settings that the services write for their clients, with the given
    // secret and operator password (to test refused signatures).
    void configure(const QString &secret, const QString &password)
    {
        QJsonObject options;
        storage().addClientOptions(options, school->baseUrl());
        options.insert(QStringLiteral("ossAccessKeySecret"), secret);
        options.insert(QStringLiteral("upyunPassword"), password);
        ZmAppConfig::instance().setStartupOptions(options);
    }

    DevSchoolStorage &storage() { return *school->module<DevSchoolStorage>(); }

    // Deterministic content: byte i of a file with seed s is (i * 31 + s) % 251.
    static QByteArray content(qint64 size, int seed = 0)
    {
        QByteArray period(251, Qt::Uninitialized); // the pattern repeats every 251 bytes
        for (int i = 0; i < 251; ++i)
            period[i] = char((i * 31 + seed) % 251);
        QByteArray data;
        data.reserve(int(size));
        while (data.size() + period.size() <= size)
            data += period;
        data += period.left(int(size) - data.size());
        return data;
    }

    QString makeFile(const QString &name, qint64 size, int seed = 0)
    {
        const QString path = files.filePath(name);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return QString();
        f.write(content(size, seed));
        return path;
    }

    QList<DevSchoolStorage::RequestRecord> requests(const QString &operation)
    {
        QList<DevSchoolStorage::RequestRecord> out;
        for (const auto &r : storage().requests())
            if (r.operation == operation)
                out << r;
        return out;
    }

    QList<int> parts(const QString &operation)
    {
        QList<int> out;
        for (const auto &r : requests(operation))
            out << r.part;
        return out;
    }
};
