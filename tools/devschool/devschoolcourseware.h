#pragma once

#include <QString>

// The demo courseware package that the build makes (make-demo-courseware.sh):
// a folder holding "demo.zip" and its unpacked tree "demo/".

// The folder the build wrote the package to; empty when unknown.
QString devSchoolDefaultCoursewareDir();

// Copies <sourceDir>/demo.zip and <sourceDir>/demo/ into targetDir (as
// demo.zip and demo/). False when the source has no package or a copy fails.
bool copyDemoCourseware(const QString &sourceDir, const QString &targetDir);
