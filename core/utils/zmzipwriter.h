#pragma once

#include <QString>

// Packs a folder into a zip archive (the log folders of an upload): every file
// under it, deflated, and every folder below it as an entry of its own, with
// paths from the folder (UTF-8); hidden files, symbolic links and the archive
// itself are left out.
// The archive is made anew; on any failure nothing of it is left and false is
// returned. Archives that would need the 64-bit extensions (4 GB, 65535
// entries) are refused.
bool zmZipFolder(const QString &zipPath, const QString &folder);
