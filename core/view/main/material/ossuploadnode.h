#pragma once

#include <QMetaType>
#include <QString>

// One storage node that recordings can be uploaded to.
struct OssUploadNode
{
    QString bucketName;
    QString endPoint;
    QString nodeName; // shown in the combo; the key stored under "uploadNode"
    QString webUrl;   // public base address of the node's objects, registered as "host"
    bool selected = false;
};
Q_DECLARE_METATYPE(OssUploadNode)
