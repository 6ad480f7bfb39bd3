/*
 * Keeps signalling tokens, channel keys, sessions and a request log in memory, all behind one
 * mutex. The issue and open calls make a random secret, store it and hand it out; the check and
 * session calls later look up what the caller presents. Each method locks once and calls no other
 * locking method while it holds the mutex, which is not recursive and would deadlock. Results are
 * returned by value, so callers use them without the lock.
 */
#include "devschoolstate.h"

#include <QUuid>

namespace {
QString newSecret()
{
    // Two Id128 UUIDs give 64 hex digits without braces or hyphens, so a secret never adds a ":"
    // to a token.
    return QUuid::createUuid().toString(QUuid::Id128) + QUuid::createUuid().toString(QUuid::Id128);
}

const int kMaxRequests = 500;
} // namespace

void DevSchoolState::setBaseUrls(const QString &http, const QString &https)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_baseUrl = http;
    m_httpsBaseUrl = https;
}

QString DevSchoolState::baseUrl() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_baseUrl;
}

QString DevSchoolState::httpsBaseUrl() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_httpsBaseUrl;
}

QString DevSchoolState::issueSignalToken(const QString &signalAccount)
{
    // A signalling token carries the live application id as its second
    // ":"-separated part; the client starts its live engine with it.
    const QString token = QStringLiteral("1:zemiko:") + newSecret();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Replaces the account's earlier token, which fails the check from then on.
    m_signalTokens.insert(signalAccount, token);
    return token;
}

bool DevSchoolState::checkSignalToken(const QString &signalAccount, const QString &token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_signalTokens.constFind(signalAccount);
    return it != m_signalTokens.constEnd() && !token.isEmpty() && it.value() == token;
}

QString DevSchoolState::issueChannelKey(const QString &channel, const QString &account)
{
    const QString key = newSecret();
    std::lock_guard<std::mutex> lock(m_mutex);
    // The newline keeps pairs apart: "ab" with "c" and "a" with "bc" would otherwise share one
    // entry.
    m_channelKeys.insert(channel + QLatin1Char('\n') + account, key);
    return key;
}

bool DevSchoolState::checkChannelKey(const QString &channel, const QString &account, const QString &key) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto it = m_channelKeys.constFind(channel + QLatin1Char('\n') + account);
    return it != m_channelKeys.constEnd() && !key.isEmpty() && it.value() == key;
}

QString DevSchoolState::openSession(const DevSchoolSession &session)
{
    const QString token = newSecret();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sessions.insert(token, session);
    return token;
}

DevSchoolSession DevSchoolState::session(const QString &token) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An unknown token also yields a default-constructed session, not an error.
    return token.isEmpty() ? DevSchoolSession() : m_sessions.value(token);
}

void DevSchoolState::recordRequest(const DevSchoolRequest &request)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.append(request);
    // Drops the oldest first: request 501 pushes out request 1.
    while (m_requests.size() > kMaxRequests)
        m_requests.removeFirst();
}

QList<DevSchoolRequest> DevSchoolState::requests(const QString &path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An empty path selects the whole log; otherwise paths must match exactly, and order is kept.
    if (path.isEmpty())
        return m_requests;
    QList<DevSchoolRequest> out;
    for (const auto &r : m_requests)
        if (r.path == path)
            out.append(r);
    return out;
}

void DevSchoolState::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}
