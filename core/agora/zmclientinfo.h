#pragma once

#include <QString>

// What describes this client to the live session.
struct ZmClientInfo
{
    QString userName;
    QString platform;       // "WIN32"
    QString userId;         // own uid as decimal text
    QString osName;         // operating-system product name
    QString engineVersion;  // live engine version, filled at signalling login
    QString buildVersion;   // "3.4.3"
};
