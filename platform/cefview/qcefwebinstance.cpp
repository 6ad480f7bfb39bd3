#include "qcefwebinstance.h"

#include <QCoreApplication>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcCefView, "zm.cefview")

QCefWebInstance *QCefWebInstance::instance()
{
    static QCefWebInstance inst;
    return &inst;
}

bool QCefWebInstance::isSubProcess(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        if (arguments.at(i).startsWith(QLatin1String("--type=")))
            return true;
    }
    return false;
}

int QCefWebInstance::cefInit()
{
    if (isSubProcess(QCoreApplication::arguments())) {
        // The pages of this build render in Qt WebEngine's own processes, so
        // a helper process of ours has no work left: it reports itself done.
        qCInfo(lcCefView) << "helper process, nothing to run";
        return 1;
    }
    m_initialized = true;
    return 0;
}

void QCefWebInstance::cefDeInit()
{
    m_initialized = false;
}

bool QCefWebInstance::isInitialized() const
{
    return m_initialized;
}
