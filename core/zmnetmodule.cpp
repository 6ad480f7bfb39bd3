#include "http/zmnet.h"

#include <QLoggingCategory>

#include <zmsidemodule.h>
#include <zmsidemoduleloader.h>

#include <atomic>

Q_LOGGING_CATEGORY(lcNet, "zm.app.net")

namespace {

// Long enough for any load of the module on a busy machine; a request that
// finds it still loading after this fails.
const std::chrono::milliseconds kMaxWait(20000);

const void *load(std::string *error)
{
    // A fixed file beside the program, never a name from outside.
    using Entry = const ZmNetApi *(*)();
    const Entry entry = zmSideModuleEntry<Entry>(ZM_NET_MODULE, ZM_NET_ENTRY, error);
    return entry ? entry() : nullptr;
}

ZmSideModuleLoader &loader()
{
    // Joins a load under way when the process ends.
    static ZmSideModuleLoader loader(&load, kMaxWait);
    return loader;
}

} // namespace

const ZmNetApi *ZmNet::api()
{
    std::string error;
    const auto *api = static_cast<const ZmNetApi *>(loader().get(&error));
    static std::atomic<bool> logged{false};
    if (!api && !logged.exchange(true))
        qCCritical(lcNet).noquote() << "the network module cannot be loaded:" << QString::fromStdString(error);
    return api;
}

void ZmNet::prepare()
{
    loader().prepare();
}
