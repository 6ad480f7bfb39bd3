#pragma once
// A client of the local school services set up for a benchmark, with its
// logging kept out of the measured time.
#include "utils/zmappconfig.h"

#include <QJsonObject>
#include <QLoggingCategory>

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

} // namespace benchschool
