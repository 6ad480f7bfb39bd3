#pragma once

#include <QString>

// Storage settings, read from the start-up options file beside the program.
// Their values are secrets or outside addresses: never log them.
//
//   "ossAccessKeyId", "ossAccessKeySecret"  object-storage key pair
//   "ossBucket", "ossEndpoint"              default bucket and endpoint
//   "upyunApiUrl"                           REST base address (scheme and host, no trailing '/')
//   "upyunOperator", "upyunPassword"        REST operator name and password
//   "logPublicUrl"                          public base address of the log bucket
//
// All default to empty.
namespace ZmUploadSettings {
QString accessKeyId();
QString accessKeySecret();
QString defaultBucket();
QString defaultEndpoint();
QString restBaseUrl();
QString operatorName();
QString operatorPassword();
QString logPublicUrl();
} // namespace ZmUploadSettings
