/*
 * Fills an in-memory demo school and writes the files that go with it: seed() replaces the
 * accounts, lessons and courseware records, then puts the courseware and a preview page on disk.
 * The records refer to each other by plain ids (teacher 25, students 26 and 27, material 1), so
 * these must be changed together. seed() takes the mutex itself, while the find functions expect
 * the caller to hold it and return pointers into the vectors, which the next seed() makes invalid.
 */
#include "devschooldata.h"
#include "devschoolcourseware.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QtEndian>

namespace {

QString md5(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

// Builds the moment from the calendar day, not by adding 24-hour steps, so a 10:00 lesson stays at
// 10:00 local time across a clock change.
qint64 localMs(const QDate &day, int hour, int minute)
{
    return QDateTime(day, QTime(hour, minute)).toMSecsSinceEpoch();
}

// The lesson page of the demo courseware: three pages with steps, driven
// through Presentation.Prev/Next/JumpToAnim, reporting to the program's
// bridge object over the web channel when there is one.
const char kTemplateHtml[] = R"HTML(<!DOCTYPE html>
<html>
<head>
<meta charset="utf-8">
<title>Phonics Unit 1</title>
<style>
html, body { margin: 0; height: 100%; font-family: sans-serif; background: #f4f1ff; }
.page { display: none; height: 100%; box-sizing: border-box; padding: 6% 8%; }
.page.current { display: block; }
h1 { color: #6f5fa8; font-size: 6vh; margin: 0 0 4vh; }
.step { font-size: 5vh; color: #333; margin: 2vh 0; visibility: hidden; }
.step.shown { visibility: visible; }
</style>
<script src="qrc:///qtwebchannel/qwebchannel.js"></script>
</head>
<body>
<div class="page"><h1>Letters and sounds</h1><p class="step">A a &mdash; apple</p><p class="step">B b &mdash; ball</p><p class="step">C c &mdash; cat</p></div>
<div class="page"><h1>Listen and repeat</h1><p class="step">a &mdash; ant, axe</p><p class="step">b &mdash; bed, bus</p></div>
<div class="page"><h1>Well done!</h1><p class="step">See you next time.</p></div>
<script>
var bridge = null;
var pages = document.querySelectorAll('.page');
var page = 0, frame = 0;
function stepsOf(p) { return pages[p].querySelectorAll('.step'); }
function show() {
  for (var i = 0; i < pages.length; ++i) pages[i].className = i === page ? 'page current' : 'page';
  var steps = stepsOf(page);
  for (var s = 0; s < steps.length; ++s) steps[s].className = s < frame ? 'step shown' : 'step';
  if (bridge) bridge.onPageInfo(String(page + 1), String(frame));
}
var Presentation = {
  Next: function () {
    if (frame < stepsOf(page).length) { ++frame; }
    else if (page + 1 < pages.length) { ++page; frame = 0; }
    show();
  },
  Prev: function () {
    if (frame > 0) { --frame; }
    else if (page > 0) { --page; frame = stepsOf(page).length; }
    show();
  },
  JumpToAnim: function (step, p) {
    page = Math.max(0, Math.min(pages.length - 1, p - 1));
    frame = Math.max(0, Math.min(stepsOf(page).length, step));
    show();
  }
};
function start() {
  if (bridge) bridge.onPptInfo(String(window.innerWidth), String(window.innerHeight), String(pages.length));
  show();
}
if (typeof qt !== 'undefined' && typeof QWebChannel !== 'undefined') {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    bridge = channel.objects.QtCourseWebViewHandler || null;
    start();
  });
} else {
  start();
}
</script>
</body>
</html>
)HTML";

const char kPreviewHtml[] = R"HTML(<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Before the lesson</title></head>
<body style="font-family: sans-serif"><h1>Before the lesson</h1>
<p>Say the letters A, B and C out loud and find one thing at home for each.</p></body></html>
)HTML";

bool writeFile(const QString &path, const QByteArray &data)
{
    // The path must contain a slash: left(-1) would return the whole path, and mkpath would then
    // make a folder with the file's own name.
    QDir().mkpath(path.left(path.lastIndexOf(QLatin1Char('/'))));
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// CRC-32 as zip archives use it: one table lookup per byte, with the register inverted before and
// after. Empty data gives 0, since 0xFFFFFFFF is inverted back; the text 123456789 gives
// 0xCBF43926, a handy check after a change.
quint32 crc32(const QByteArray &data)
{
    static quint32 table[256];
    static bool ready = false;
    if (!ready) {
        for (quint32 i = 0; i < 256; ++i) {
            quint32 c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    quint32 crc = 0xFFFFFFFFu;
    for (char ch : data)
        crc = table[(crc ^ quint8(ch)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

// Zip fields are little-endian on every platform, so 0x0800 must go out as the bytes 00 08.
void put16(QByteArray &b, quint16 v)
{
    char c[2];
    qToLittleEndian(v, c);
    b.append(c, 2);
}

void put32(QByteArray &b, quint32 v)
{
    char c[4];
    qToLittleEndian(v, c);
    b.append(c, 4);
}

} // namespace

// The result takes the low three bits of uid(), which keeps equal ids of different types apart:
// teacher 25 gives 200, student 25 would give 201. Any unknown type counts as 3, as employees do.
int DevSchoolAccount::type() const
{
    if (userType == QLatin1String("teacher"))
        return 0;
    if (userType == QLatin1String("student"))
        return 1;
    return 3;
}

// Builds the whole archive in memory and writes it last, so a source file that cannot be opened
// leaves no new archive behind. Local headers and data go to out, while the matching directory
// entries gather in central and are appended after them.
bool DevSchoolData::writeZip(const QString &zipPath, const QString &folder)
{
    QByteArray out;
    QByteArray central;
    quint16 count = 0;
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next();
    // The iterator's order depends on the file system; sorting, together with the fixed date,
    // gives the same bytes for the same tree.
    files.sort();
    for (const QString &path : files) {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        const QByteArray data = f.readAll();
        const QByteArray name = QDir(folder).relativeFilePath(path).toUtf8();
        const quint32 crc = crc32(data);
        // Taken before the local header is appended, since the directory entry must point at the
        // start of that header.
        const quint32 offset = quint32(out.size());
        put32(out, 0x04034b50);
        put16(out, 20); put16(out, 0x0800); put16(out, 0); // version, UTF-8 names, stored
        put16(out, 0); put16(out, 0x21);                    // time, date (1980-01-01)
        // Stored entries are not compressed, so the packed and the unpacked size are the same
        // number.
        put32(out, crc); put32(out, quint32(data.size())); put32(out, quint32(data.size()));
        put16(out, quint16(name.size())); put16(out, 0);
        out += name;
        out += data;

        put32(central, 0x02014b50);
        put16(central, 20); put16(central, 20); put16(central, 0x0800); put16(central, 0);
        put16(central, 0); put16(central, 0x21);
        put32(central, crc); put32(central, quint32(data.size())); put32(central, quint32(data.size()));
        put16(central, quint16(name.size())); put16(central, 0); put16(central, 0);
        // Disk number and file attributes stay 0; the last field is the entry's offset in the
        // archive.
        put16(central, 0); put16(central, 0); put32(central, 0); put32(central, offset);
        central += name;
        ++count;
    }
    // Must be read before central is appended. For one file named a with 3 bytes, the local part
    // is 30 + 1 + 3 = 34 bytes, so the directory starts at 34, takes 46 + 1 = 47, and the 22-byte
    // end record brings the archive to 103.
    const quint32 centralOffset = quint32(out.size());
    out += central;
    put32(out, 0x06054b50);
    put16(out, 0); put16(out, 0); put16(out, count); put16(out, count);
    put32(out, quint32(central.size())); put32(out, centralOffset); put16(out, 0);
    return writeFile(zipPath, out);
}

void DevSchoolData::seed(const QString &dataDir, qint64 nowMs, const QString &coursewareDir)
{
    // Held to the end, file work included, so whoever takes mutex() next finds records and files
    // that belong together.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_accounts.clear();
    m_lessons.clear();
    m_materials.clear();

    auto add = [this](const QString &type, int id, const QString &login, const QString &phone,
                      const QString &password, const QJsonObject &profile) {
        DevSchoolAccount a;
        a.userType = type;
        a.id = id;
        a.account = login;
        a.phone = phone;
        a.passwordMd5 = md5(password);
        a.profile = profile;
        m_accounts.append(a);
    };
    add(QStringLiteral("teacher"), 25, QStringLiteral("teacher"), QString(), QStringLiteral("teacher123"),
        QJsonObject{{"firstName", "Emma"}, {"lastName", "Clark"}, {"profilePictureUrl", ""}});
    const QDate birthday(2014, 5, 12);
    add(QStringLiteral("student"), 26, QStringLiteral("student"), QStringLiteral("13800000001"),
        QStringLiteral("student123"),
        QJsonObject{{"name", QStringLiteral("李明")}, {"englishName", "Leo"}, {"profilePictureUrl", ""},
                    {"school", QStringLiteral("实验小学")}, {"address", QStringLiteral("人民路 1 号")},
                    {"sex", "male"}, {"studentLevel", "L1"}, {"grade", QStringLiteral("三年级")},
                    {"birthday", double(QDateTime(birthday, QTime(23, 0)).toMSecsSinceEpoch())},
                    {"provinceCode", "110000"}, {"cityCode", "110100"}, {"areaCode", "110101"}, {"age", 10}});
    add(QStringLiteral("student"), 27, QStringLiteral("student2"), QStringLiteral("13800000002"),
        QStringLiteral("student123"),
        QJsonObject{{"name", QStringLiteral("王芳")}, {"englishName", "Mia"}, {"profilePictureUrl", ""},
                    {"school", ""}, {"address", ""}, {"sex", "female"}, {"studentLevel", "L1"},
                    {"grade", QStringLiteral("二年级")}, {"birthday", 0}, {"provinceCode", ""},
                    {"cityCode", ""}, {"areaCode", ""}, {"age", 9}});
    add(QStringLiteral("employee"), 30, QStringLiteral("supervisor"), QString(), QStringLiteral("supervisor123"),
        QJsonObject{{"name", "Sam Ortiz"}});

    // Lessons over the current week (Monday to Sunday, local time), one that
    // runs now, so that a lesson can be entered at once, and lessons of the
    // two weeks before and after.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs);
    const QDate today = now.date();
    // dayOfWeek() runs from 1 for Monday to 7 for Sunday, so a Wednesday goes back 1 - 3 = -2
    // days.
    const QDate monday = today.addDays(1 - today.dayOfWeek());
    int next = 0;
    auto lesson = [&](qint64 start, qint64 end, bool regular) {
        DevSchoolLesson l;
        l.tchLessonId = 5001 + next;
        l.lessonId = 3001 + next;
        // Raised before the names are made, so the first lesson is number 1 with id 5001. Trial
        // lessons use up numbers too, which leaves gaps in the regular numbering.
        ++next;
        l.tchCourseId = regular ? 701 : 702;
        l.courseName = regular ? QStringLiteral("Phonics Level 1") : QStringLiteral("Trial lesson");
        l.courseLevel = regular ? QStringLiteral("L1") : QStringLiteral("Trial");
        l.courseType = regular ? QStringLiteral("regular") : QStringLiteral("experience");
        l.name = regular ? QStringLiteral("自然拼读 第%1课").arg(next) : QStringLiteral("体验课");
        l.englishName = regular ? QStringLiteral("Phonics lesson %1").arg(next) : QStringLiteral("Trial lesson");
        l.startTime = start;
        l.endTime = end;
        l.materialId = 1;
        l.teacherId = 25;
        l.studentIds = regular ? QVector<int>{26, 27} : QVector<int>{26};
        m_lessons.append(l);
    };
    const qint64 slot = 5 * 60 * 1000;
    // Rounds down to five minutes and goes one slot further back: at 10:07 the lesson runs from
    // 10:00 to 11:00. It has thus been running for 5 to 10 minutes.
    const qint64 nowStart = nowMs - nowMs % slot - slot;
    const qint64 nowEnd = nowStart + 60 * 60 * 1000;
    lesson(nowStart, nowEnd, true);
    // The lesson that runs now is the only one at that time, whatever the
    // time of day: a lesson of the week that would overlap it is left out.
    auto weekly = [&](const QDate &day, int hour, bool regular) {
        const qint64 start = localMs(day, hour, 0);
        const qint64 end = localMs(day, hour, 50);
        // Touching ends do not count as overlap: with the running lesson at 10:50 to 11:50, the
        // 10:00 to 10:50 lesson stays.
        if (start < nowEnd && nowStart < end)
            return;
        lesson(start, end, regular);
    };
    for (int d = 0; d < 7; ++d) {
        const QDate day = monday.addDays(d);
        weekly(day, 10, true);
        // Even d is Monday, Wednesday, Friday and Sunday.
        if (d % 2 == 0)
            weekly(day, 16, false);
    }
    // Two weeks before and two after: a regular lesson on Monday, Wednesday
    // and Friday mornings, a trial lesson on Tuesday and Thursday afternoons.
    for (int week : {-2, -1, 1, 2}) {
        const QDate first = monday.addDays(7 * week);
        for (int d = 0; d < 5; ++d)
            weekly(first.addDays(d), d % 2 == 0 ? 9 : 15, d % 2 == 0);
    }
    // Finished regular lessons have two recordings: the clips of the demo
    // courseware package, served by these services (see
    // DevSchoolApi::lessonJson); finished trial lessons have none.
    for (DevSchoolLesson &l : m_lessons) {
        if (l.endTime < nowMs && l.courseType == QLatin1String("regular"))
            l.videoUrls = QStringList{QStringLiteral("/files/courseware/demo/data/pres/clip1.mp4"),
                                      QStringLiteral("/files/courseware/demo/plugins/bounce.mp4")};
    }

    // The demo courseware package, served at /files/courseware/demo.zip (and
    // unpacked below /files/courseware/demo/). Without the package that the
    // build makes, a small built-in page takes its place.
    DevSchoolMaterial m;
    m.id = 1;
    m.fileName = QStringLiteral("demo.zip");
    m.folder = QStringLiteral("courseware/demo");
    m_materials.append(m);

    const QString files = dataDir + QStringLiteral("/files/");
    // The copy makes courseware/demo and courseware/demo.zip, the same places that m.folder names,
    // so the record fits either source. An empty coursewareDir fails at once and leads to the
    // built-in page.
    if (!copyDemoCourseware(coursewareDir, files + QStringLiteral("courseware"))) {
        const QString unpacked = files + m.folder;
        writeFile(unpacked + QStringLiteral("/template.html"), QByteArray(kTemplateHtml));
        writeFile(unpacked + QStringLiteral("/plugins/index.json"), QByteArray("{\"data\":[]}\n"));
        // Comes after both files, as writeZip() reads them back from disk; entry names are
        // relative to the folder, so template.html sits at the archive's root.
        writeZip(files + m.folder + QStringLiteral(".zip"), unpacked);
    }
    writeFile(files + QStringLiteral("preview/1.html"), QByteArray(kPreviewHtml));
}

// The id alone is not enough: the type is part of the key, as in uid().
DevSchoolAccount *DevSchoolData::findAccount(const QString &userType, int id)
{
    for (auto &a : m_accounts)
        if (a.userType == userType && a.id == id)
            return &a;
    return nullptr;
}

DevSchoolAccount *DevSchoolData::findByLogin(const QString &userType, const QString &login)
{
    // Accounts without a phone hold an empty string there, so an empty login would otherwise match
    // the teacher.
    if (login.isEmpty())
        return nullptr;
    for (auto &a : m_accounts)
        if (a.userType == userType && (a.account == login || a.phone == login))
            return &a;
    return nullptr;
}

DevSchoolAccount *DevSchoolData::findStudentByPhone(const QString &phone)
{
    // The test for an empty phone keeps a student without a number from matching an empty request.
    for (auto &a : m_accounts)
        if (a.userType == QLatin1String("student") && !phone.isEmpty() && a.phone == phone)
            return &a;
    return nullptr;
}

DevSchoolLesson *DevSchoolData::findLesson(int tchLessonId)
{
    for (auto &l : m_lessons)
        if (l.tchLessonId == tchLessonId)
            return &l;
    return nullptr;
}

const DevSchoolMaterial *DevSchoolData::findMaterial(int id) const
{
    for (const auto &m : m_materials)
        if (m.id == id)
            return &m;
    return nullptr;
}
