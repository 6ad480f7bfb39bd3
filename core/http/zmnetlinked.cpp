#include "zmnet.h"

// Builds that link the network module in (the tests) call it directly.
const ZmNetApi *ZmNet::api()
{
    return zmNetApi();
}

void ZmNet::prepare() {}
