#pragma once

// A stand-in for the ffmpeg tool, placed as "ffmpeg.exe" beside the test
// program (tests using it share that folder and run one at a time). It
// appends its arguments to a log beside itself and acts on the input name
// (the argument after "-i", without its "file:"):
//   *hold*  writes its process id to "<input>.pid", then waits until
//           "<input>.release" exists before it writes the output;
//   *fail*  ends with code 3 and writes nothing;
//   else    refuses (code 4) when the output exists already, otherwise
//           writes the input path into the output (the last argument,
//           without its "file:").

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

struct ZmFakeTool
{
    static QString path() { return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg.exe"); }
    static QString logPath() { return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg-runs.log"); }

    static bool install()
    {
        QFile::remove(path());
        QFile f(path());
        if (!f.open(QIODevice::WriteOnly))
            return false;
        f.write("#!/bin/sh\n"
                "log=\"$(dirname \"$0\")/ffmpeg-runs.log\"\n"
                "for a in \"$@\"; do printf '%s\\037' \"$a\"; done >> \"$log\"\n"
                "printf '\\n' >> \"$log\"\n"
                "in=; out=; prev=\n"
                "for a in \"$@\"; do\n"
                "  [ \"$prev\" = -i ] && in=\"${a#file:}\"\n"
                "  prev=\"$a\"; out=\"${a#file:}\"\n"
                "done\n"
                "case \"$in\" in\n"
                "  *hold*) echo $$ > \"$in.pid\"\n"
                "          while [ ! -e \"$in.release\" ]; do sleep 0.05; done ;;\n"
                "  *fail*) exit 3 ;;\n"
                "  *) [ -e \"$out\" ] && exit 4 ;;\n"
                "esac\n"
                "printf '%s' \"$in\" > \"$out\"\n");
        f.close();
        clearLog();
        return f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    static void uninstall()
    {
        QFile::remove(path());
        clearLog();
    }
    static void clearLog() { QFile::remove(logPath()); }

    // A run's input (after "-i") and output (last), without "file:".
    static QString inputOf(const QStringList &run)
    {
        const int i = run.indexOf(QStringLiteral("-i"));
        return i >= 0 && i + 1 < run.size() ? withoutScheme(run.at(i + 1)) : QString();
    }
    static QString outputOf(const QStringList &run) { return run.isEmpty() ? QString() : withoutScheme(run.last()); }
    static QString withoutScheme(const QString &arg)
    {
        return arg.startsWith(QLatin1String("file:")) ? arg.mid(5) : QStringLiteral("<no file: %1>").arg(arg);
    }

    // Each run's arguments.
    static QList<QStringList> runs()
    {
        QList<QStringList> out;
        QFile f(logPath());
        if (!f.open(QIODevice::ReadOnly))
            return out;
        const QList<QByteArray> lines = f.readAll().split('\n');
        for (const QByteArray &line : lines) {
            if (line.isEmpty())
                continue;
            QStringList args = QString::fromUtf8(line).split(QChar(0x1f));
            args.removeLast(); // after the last separator
            out.append(args);
        }
        return out;
    }
};
