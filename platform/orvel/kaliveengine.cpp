/*
 * Holds the one engine of the process behind a locked singleton, builds it at the first request
 * and destroys it along with the application object. The test mode has to be chosen before that
 * first request, because the engine takes it in its constructor. In test mode the control object
 * passes settings on to the engine, turns its recorded calls into text and emits notifications by
 * hand.
 */
#include "kaliveengine.h"

#include "orvelengine.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>

#include <thread>

KaLiveObject::KaLiveObject(QObject *parent)
    : QObject(parent)
{
}

KaLiveObject::~KaLiveObject() = default;

// --- manager ---------------------------------------------------------------

struct KaLiveEngineManager::Private
{
    mutable QMutex lock;
    int type = 0;
    // Read once, when the first instance() call builds the manager; an unset or non-numeric
    // variable counts as 0. setTestMode can still override it until the engine exists.
    bool testMode = qEnvironmentVariableIntValue("ORVEL_TEST_MODE") == 1;
    std::unique_ptr<OrvelEngine> engine;
};

KaLiveEngineManager::KaLiveEngineManager()
    : d(new Private)
{
}

KaLiveEngineManager::~KaLiveEngineManager()
{
    // Also destroys an engine that no post routine took, as when it was built without an
    // application object.
    delete d;
}

KaLiveEngineManager &KaLiveEngineManager::instance()
{
    static KaLiveEngineManager manager;
    return manager;
}

void KaLiveEngineManager::setLiveEngineType(int type)
{
    QMutexLocker lock(&d->lock);
    // 0 means not chosen yet, so the first nonzero type stays: calls with 0, 1 and 2 leave 1.
    if (d->type == 0)
        d->type = type;
}

int KaLiveEngineManager::liveEngineType() const
{
    QMutexLocker lock(&d->lock);
    return d->type;
}

IKaLiveEngine *KaLiveEngineManager::getLiveEngine()
{
    QMutexLocker lock(&d->lock);
    if (!d->engine) {
        // The constructor runs with the lock held. It must not call back into the manager, since
        // this mutex is not recursive and would wait for itself.
        d->engine.reset(new OrvelEngine(d->testMode));
        // The media threads end with the application, not at static
        // destruction: a thread that outlives Qt's per-thread stores (the
        // worker's font cache) leaks them, and GStreamer would be torn down
        // after the application object is gone. The channel is left while the
        // event loop still runs; the engine goes when the application object
        // is destroyed (post routines run while it is still whole).
        if (QCoreApplication::instance()) {
            OrvelEngine *engine = d->engine.get();
            // With the live object as context, leave() runs in that object's thread and the
            // connection ends with the object.
            QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, engine->liveObject(),
                             [engine] { engine->leave(); });
            qAddPostRoutine([] {
                // Declared outside the locked block, so the engine is destroyed after the lock is
                // released and its ending threads can still call the manager. Pointers from
                // getLiveEngine dangle from here on.
                std::unique_ptr<OrvelEngine> ending;
                {
                    QMutexLocker lock(&instance().d->lock);
                    ending = std::move(instance().d->engine);
                }
            });
        }
    }
    return d->engine.get();
}

void KaLiveEngineManager::setTestMode(bool on)
{
    QMutexLocker lock(&d->lock);
    if (d->engine && d->engine->testMode() != on)
        qCWarning(lcOrvel) << "test mode changed after the engine was built; ignored";
    else
        d->testMode = on;
}

bool KaLiveEngineManager::testMode() const
{
    QMutexLocker lock(&d->lock);
    return d->engine ? d->engine->testMode() : d->testMode;
}

KaLiveTestControl *KaLiveEngineManager::testControl()
{
    QMutexLocker lock(&d->lock);
    // Null until getLiveEngine has built the engine, even with test mode already set.
    return d->engine ? d->engine->testControl() : nullptr;
}

// --- test mode -------------------------------------------------------------

namespace {
QString argText(const QVariant &v)
{
    if (v.type() == QVariant::Map) {
        const QVariantMap m = v.toMap();
        QStringList parts;
        // QVariantMap iterates in key order, so the text does not depend on insertion order: b=2
        // inserted before a=1 gives {a=1,b=2}.
        for (auto it = m.begin(); it != m.end(); ++it)
            parts << it.key() + QLatin1Char('=') + it.value().toString();
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    if (v.type() == QVariant::Bool)
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    return v.toString();
}
} // namespace

QString KaLiveCall::text() const
{
    QStringList parts;
    for (const QVariant &a : args)
        parts << argText(a);
    return name + QLatin1Char('(') + parts.join(QLatin1Char(',')) + QLatin1Char(')');
}

KaLiveTestControl::KaLiveTestControl(OrvelEngine *engine)
    : m_engine(engine)
{
}

KaLiveTestControl::~KaLiveTestControl() = default;

QList<KaLiveCall> KaLiveTestControl::calls() const
{
    return m_engine->calls();
}

QStringList KaLiveTestControl::callTexts() const
{
    QStringList texts;
    for (const KaLiveCall &c : m_engine->calls())
        texts << c.text();
    return texts;
}

void KaLiveTestControl::clearCalls()
{
    m_engine->clearCalls();
}

void KaLiveTestControl::setDeviceMap(const KaLiveDeviceMap &map)
{
    // Passes the automatic-reply setting as it is now, so call setAutoReplies first.
    m_engine->setDeviceMap(map, m_engine->m_autoReplies.load());
}

void KaLiveTestControl::setMessageChannelAvailable(bool available)
{
    m_engine->m_channelAvailable = available;
}

void KaLiveTestControl::setAutoReplies(bool on)
{
    m_engine->m_autoReplies = on;
}

void KaLiveTestControl::setMixerTimes(int durationMs, int positionMs)
{
    m_engine->m_testDuration = durationMs;
    m_engine->m_testPosition = positionMs;
}

void KaLiveTestControl::setInChannel(bool inChannel)
{
    m_engine->m_inChannelOverride = inChannel ? 1 : 0;
}

KaLiveObject *KaLiveTestControl::liveObject() const
{
    return m_engine->liveObject();
}

void KaLiveTestControl::raise(const std::function<void(KaLiveObject *)> &emitter)
{
    // Runs in the caller's thread: directly connected slots finish before this returns.
    emitter(m_engine->liveObject());
}

void KaLiveTestControl::raiseFromThread(const std::function<void(KaLiveObject *)> &emitter)
{
    KaLiveObject *object = m_engine->liveObject();
    // Capturing the emitter by reference holds because join() waits for the thread. Automatic
    // connections to objects of the calling thread are queued, so their slots run only once its
    // event loop does.
    std::thread worker([&emitter, object] { emitter(object); });
    worker.join();
}
