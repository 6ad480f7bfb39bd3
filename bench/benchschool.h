#pragma once
// The local school services for a benchmark, and the client set up to use
// them, with its logging kept out of the measured time.
#include "devschool.h"
#include "utils/zmappconfig.h"

#include <QJsonObject>
#include <QLoggingCategory>

#include <cstdio>

namespace benchschool {

// Only warnings and worse are logged.
inline void quietLog()
{
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
}

// The client trusts the certificate at `caPath` (the services' own).
inline void trust(const QString &caPath)
{
    QJsonObject options;
    options.insert(QStringLiteral("caCertificates"), caPath);
    ZmAppConfig::instance().setStartupOptions(options);
}

// Starts the services; says so on stderr when they do not start.
inline bool start(DevSchool &school)
{
    if (school.start())
        return true;
    std::fprintf(stderr, "cannot start the local school services\n");
    return false;
}

} // namespace benchschool
