/*
 * Answers each resource request with an invalid QVariant, meaning nothing found.
 */
#include "zmsafetextdocument.h"

QVariant ZmSafeTextDocument::loadResource(int, const QUrl &)
{
    return QVariant();
}
