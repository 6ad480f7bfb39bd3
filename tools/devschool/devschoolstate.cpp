#include "devschoolstate.h"

#include <QUuid>

QString DevSchoolState::issueSignalToken(const QString &signalAccount)
{
    const QString token = QUuid::createUuid().toString(QUuid::Id128);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_signalTokens.insert(signalAccount, token);
    return token;
}

bool DevSchoolState::checkSignalToken(const QString &signalAccount, const QString &token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_signalTokens.constFind(signalAccount);
    return it != m_signalTokens.constEnd() && !token.isEmpty() && it.value() == token;
}
