#pragma once

#include <QJsonObject>
#include <QString>
#include <QTextDocument>

class ZmHttpRequest;

// The comment service of the lesson evaluations: a service of its own whose
// base address is the start-up option "commentUrl". Queries are GETs and
// submissions POSTs of one compact JSON object, with the headers of every API
// request; each request ends after its time-out at the latest.
namespace ZmCommentService {

// Time-out of every request of the evaluation dialogs.
constexpr int kTimeoutMs = 30000;

// Longest stored text taken from a reply for one field; the rest is dropped.
constexpr int kMaxTextChars = 20000;

// The address of a request: the base address followed by path.
QString url(const QString &path);

ZmHttpRequest *get(const QString &path, int timeoutMs);
ZmHttpRequest *post(const QString &path, const QJsonObject &body, int timeoutMs);

// The object "data" of a reply (empty when the reply or "data" is none).
QJsonObject replyData(const QString &reply);

// A text of a reply, cut to kMaxTextChars.
QString replyText(const QJsonObject &object, const QString &key);

} // namespace ZmCommentService

// The document of a text edit that shows stored rich text: it loads no
// resource at all (no images, style sheets or anything else from a file, the
// network or data: addresses), so stored markup shows its formatting only.
class ZmSafeTextDocument : public QTextDocument
{
    Q_OBJECT
public:
    using QTextDocument::QTextDocument;

protected:
    QVariant loadResource(int type, const QUrl &name) override;
};
