#include "zmlessonstage.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLibrary>
#include <QLoggingCategory>
#include <QOpenGLContext>

QT_BEGIN_NAMESPACE
Q_GUI_EXPORT void qt_gl_set_global_share_context(QOpenGLContext *context);
Q_GUI_EXPORT QOpenGLContext *qt_gl_global_share_context();
QT_END_NAMESPACE

Q_LOGGING_CATEGORY(lcStage, "zm.app.stage")

namespace {

QOpenGLContext *g_shareContext = nullptr;

void deleteShareContext()
{
    if (qt_gl_global_share_context() == g_shareContext)
        qt_gl_set_global_share_context(nullptr);
    delete g_shareContext;
    g_shareContext = nullptr;
}

// The web views of the lesson side share their OpenGL resources through
// Qt's global share context. An application that links the web engine gets
// it when the application object is made; here it is made just before the
// engine is loaded, which it then finds in place.
void ensureGlobalShareContext()
{
    if (qt_gl_global_share_context() || !qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    g_shareContext = new QOpenGLContext;
    g_shareContext->setFormat(QSurfaceFormat::defaultFormat());
    if (!g_shareContext->create())
        qCWarning(lcStage) << "no OpenGL share context; web views draw without it";
    qt_gl_set_global_share_context(g_shareContext);
    qAddPostRoutine(deleteShareContext);
}

const ZmLessonStageApi *load()
{
    ensureGlobalShareContext();
    // A fixed file beside the program, never a name from outside.
    QLibrary module(QCoreApplication::applicationDirPath() + QStringLiteral("/zemiko-lesson"));
    // Every symbol now: a missing one fails here, not in the middle of a lesson.
    module.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    using Entry = const ZmLessonStageApi *(*)();
    const auto entry = reinterpret_cast<Entry>(module.resolve(ZM_LESSON_STAGE_ENTRY));
    if (!entry) {
        qCWarning(lcStage).noquote() << "the lesson module cannot be loaded:" << module.errorString();
        return nullptr;
    }
    // The module stays loaded until the process ends.
    return entry();
}

} // namespace

const ZmLessonStageApi *ZmLessonStage::api()
{
    static const ZmLessonStageApi *const stage = load();
    return stage;
}
