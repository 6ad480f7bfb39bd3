/*
 * Defaults the special members here; with a declared copy, moves copy too.
 */
#include "kaliveimparams.h"

KaLiveImParams::KaLiveImParams() = default;
KaLiveImParams::KaLiveImParams(const KaLiveImParams &other) = default;
KaLiveImParams &KaLiveImParams::operator=(const KaLiveImParams &other) = default;
KaLiveImParams::~KaLiveImParams() = default;
