#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

class ZmHttpRequest;

// The comment service of the lesson evaluations: a service of its own whose
// base address is the start-up option "commentUrl". Queries are GETs and
// submissions POSTs of one compact JSON object, with the headers of every API
// request; each request ends after its time-out at the latest.
namespace ZmCommentService {

// Time-out of every request of the evaluation dialogs.
constexpr int kTimeoutMs = 30000;

// Longest text the service keeps for one field: a longer one is not sent
// (the service would refuse it), and of a reply only this much is taken.
constexpr int kMaxTextChars = 20000;

// Whether a submission's reply says the service stored it: a JSON object
// whose "code" is 0 (the service's success status). Anything else, an HTTP
// success included, is a failure.
bool isStored(const QString &reply);

// The message shown when a text is longer than kMaxTextChars, or empty when
// every text fits.
QString tooLongMessage(const QStringList &texts);

// The address of a request: the base address followed by path.
QString url(const QString &path);

ZmHttpRequest *get(const QString &path, int timeoutMs);
ZmHttpRequest *post(const QString &path, const QJsonObject &body, int timeoutMs);

// The object "data" of a reply (empty when the reply or "data" is none).
QJsonObject replyData(const QString &reply);

// A text of a reply, cut to kMaxTextChars.
QString replyText(const QJsonObject &object, const QString &key);

} // namespace ZmCommentService
