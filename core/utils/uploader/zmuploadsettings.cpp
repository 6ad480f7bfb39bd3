/*
 * Looks each setting up in the options held by ZmAppConfig on every call and caches nothing here,
 * so new values apply as soon as setStartupOptions() replaces the options. A number or boolean in
 * the options arrives as text, and an absent key as an empty string.
 */
#include "zmuploadsettings.h"

#include "utils/zmappconfig.h"

namespace ZmUploadSettings {
QString accessKeyId() { return ZmAppConfig::instance().startupOption(QStringLiteral("ossAccessKeyId")); }
QString accessKeySecret() { return ZmAppConfig::instance().startupOption(QStringLiteral("ossAccessKeySecret")); }
QString defaultBucket() { return ZmAppConfig::instance().startupOption(QStringLiteral("ossBucket")); }
QString defaultEndpoint() { return ZmAppConfig::instance().startupOption(QStringLiteral("ossEndpoint")); }
QString restBaseUrl() { return ZmAppConfig::instance().startupOption(QStringLiteral("upyunApiUrl")); }
QString operatorName() { return ZmAppConfig::instance().startupOption(QStringLiteral("upyunOperator")); }
QString operatorPassword() { return ZmAppConfig::instance().startupOption(QStringLiteral("upyunPassword")); }
QString logPublicUrl() { return ZmAppConfig::instance().startupOption(QStringLiteral("logPublicUrl")); }
} // namespace ZmUploadSettings
