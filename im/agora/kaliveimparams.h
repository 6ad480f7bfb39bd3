#pragma once

#include "sipra_global.h"

#include <QMap>
#include <QString>
#include <QVariant>

// What a messaging engine needs for one login. Copied by the engine.
class SIPRA_EXPORT KaLiveImParams
{
public:
    KaLiveImParams();
    KaLiveImParams(const KaLiveImParams &other);
    KaLiveImParams &operator=(const KaLiveImParams &other);
    ~KaLiveImParams();

    QString token;                     // login token of the signalling service (secret)
    QString appId;                     // application id of the signalling service
    QString channel;                   // channel to join after login
    QString account;                   // own account
    QMap<QString, QVariant> selfAttrs; // own attributes, published after login
};
