#pragma once

#include <QTextDocument>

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
