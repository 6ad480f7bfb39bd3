/*
 * Copies a courseware package, an archive plus its unpacked tree, from one folder to another;
 * nothing in the target changes until the source has been seen to hold both parts.
 */
#include "devschoolcourseware.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

namespace {

bool copyFile(const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(to).absolutePath());
    // QFile::copy refuses to overwrite, so a file from an earlier run has to go first.
    QFile::remove(to);
    return QFile::copy(from, to);
}

} // namespace

QString devSchoolDefaultCoursewareDir()
{
#ifdef DEVSCHOOL_DEMO_COURSEWARE_DIR
    return QStringLiteral(DEVSCHOOL_DEMO_COURSEWARE_DIR);
#else
    return QString();
#endif
}

bool copyDemoCourseware(const QString &sourceDir, const QString &targetDir)
{
    if (sourceDir.isEmpty())
        return false;
    const QString zip = sourceDir + QStringLiteral("/demo.zip");
    const QString unpacked = sourceDir + QStringLiteral("/demo");
    if (!QFileInfo(zip).isFile() || !QFileInfo(unpacked + QStringLiteral("/template.html")).isFile())
        return false;
    // Clears the old tree, so that files gone from the source do not linger beside the new ones.
    QDir(targetDir + QStringLiteral("/demo")).removeRecursively();
    // Regular files only: links in the source are not followed into the data.
    QDirIterator it(unpacked, QDir::Files | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (!copyFile(path, targetDir + QStringLiteral("/demo/") + QDir(unpacked).relativeFilePath(path)))
            return false;
    }
    return copyFile(zip, targetDir + QStringLiteral("/demo.zip"));
}
