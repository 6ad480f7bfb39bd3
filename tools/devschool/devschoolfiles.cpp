/*
 * Serves files below the data directory's "files" folder over HTTP, along with two small built-in
 * HTML pages. The routes lead to serve and page, which both record the request in the shared state
 * before they decide on an answer, so a refused request is on record too. serve then checks the
 * path, sets the validators, settles the range and leaves an open file with a content provider,
 * which httplib calls for the data after the handler has returned. The factory at the end hands
 * the module out behind its base class.
 */
#include "devschool.h"
#include "devschoolstate.h"

#include <httplib.h>

#include <QDateTime>
#include <QFileInfo>
#include <QLocale>

#include <cstdio>
#include <memory>

namespace {

// Goes by the last suffix, in any letter case: "Unit1.v2.ZIP" gives "zip". A name without a
// suffix, or with one not listed here, ends as plain bytes.
const char *contentType(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html";
    if (suffix == QLatin1String("json"))
        return "application/json";
    if (suffix == QLatin1String("js"))
        return "application/javascript";
    if (suffix == QLatin1String("css"))
        return "text/css";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("zip"))
        return "application/zip";
    if (suffix == QLatin1String("mp4"))
        return "video/mp4";
    return "application/octet-stream";
}

struct FileCloser
{
    void operator()(FILE *f) const { std::fclose(f); }
};

// Files below <data>/files under "/files/": courseware archives, pages,
// pictures. Streams from disk (memory stays flat whatever the size) and
// answers single Range requests with 206 (416 past the end).
class DevSchoolFiles : public DevSchoolModule
{
public:
    explicit DevSchoolFiles(DevSchoolState &state) : m_state(state) {}

    // The handlers keep `this`, so the module must live as long as the server may call them.
    // httplib runs handlers on its worker threads, so several requests can be in here at the same
    // time.
    void installRoutes(httplib::Server &server) override
    {
        server.Get(R"(/files/(.+))", [this](const httplib::Request &req, httplib::Response &res) {
            serve(req, res);
        });
        // The classroom's help pages: students' and supervisors' help, and
        // the teachers' site.
        server.Get("/web/question/help/index.html", [this](const httplib::Request &req, httplib::Response &res) {
            page(req, res, "Help", "Ask your teacher with the hand button; the teacher sees it on your video.");
        });
        server.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
            page(req, res, "Teachers", "Lesson plans and classroom tips of the demo school.");
        });
    }

private:
    // title and text go into the page as they are, so they must already be valid HTML. The record
    // holds method and path, without the headers that serve adds.
    void page(const httplib::Request &req, httplib::Response &res, const char *title, const char *text)
    {
        DevSchoolRequest record;
        record.method = QString::fromStdString(req.method);
        record.path = QString::fromStdString(req.path);
        m_state.recordRequest(record);
        const std::string html = std::string("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>") + title
                                 + "</title></head><body style=\"font-family: sans-serif\"><h1>" + title + "</h1><p>"
                                 + text + "</p></body></html>\n";
        res.set_content(html, "text/html; charset=utf-8");
    }

    void serve(const httplib::Request &req, httplib::Response &res)
    {
        DevSchoolRequest record;
        record.method = QString::fromStdString(req.method);
        record.path = QString::fromStdString(req.path);
        // Header names are case-insensitive in HTTP; lower case gives them one spelling in the
        // record.
        for (const auto &h : req.headers)
            record.headers.insert(QString::fromStdString(h.first).toLower(), QString::fromStdString(h.second));
        m_state.recordRequest(record);

        const QString rel = QString::fromStdString(req.matches[1]);
        const QString root = m_state.dataDir() + QStringLiteral("/files");
        // The canonical path has symbolic links resolved, so a link that leads elsewhere fails the
        // prefix test. The slash added to the prefix matters: without it a sibling such as
        // "files2" would pass as being below "files".
        const QFileInfo info(root + QLatin1Char('/') + rel);
        // No way out of the files folder.
        if (rel.split(QLatin1Char('/')).contains(QStringLiteral("..")) || !info.isFile()
            || !info.canonicalFilePath().startsWith(QFileInfo(root).canonicalFilePath() + QLatin1Char('/'))) {
            res.status = 404;
            res.set_content("not found", "text/plain");
            return;
        }
        const size_t size = size_t(info.size());
        // Validators of this version of the file; a resume whose If-Range
        // names another version gets the whole file (200).
        const QDateTime modified = info.lastModified().toUTC();
        // For example, 1000 bytes changed at 1700000000000 ms give "1000-1700000000000", quotes
        // included. It tells two changes within one second apart, which Last-Modified cannot.
        const std::string etag = "\"" + std::to_string(size) + "-" +
                                 std::to_string(modified.toMSecsSinceEpoch()) + "\"";
        // The C locale keeps day and month names English, as the HTTP date format wants, whatever
        // the system's language.
        const std::string lastModified =
            QLocale::c().toString(modified, QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'")).toStdString();
        res.set_header("ETag", etag);
        res.set_header("Last-Modified", lastModified);
        if (req.has_header("If-Range")) {
            const std::string ifRange = req.get_header_value("If-Range");
            if (ifRange != etag && ifRange != lastModified)
                const_cast<httplib::Request &>(req).ranges.clear(); // the server's own request object
        }
        if (req.ranges.size() > 1) {
            res.status = 416;
            return;
        }
        if (req.ranges.size() == 1) {
            const auto r = req.ranges.front();
            // A suffix range ("bytes=-500") has -1 as its first position and passes here. With
            // 1000 bytes, "bytes=999-" still gets the last byte, while "bytes=1000-" gets 416.
            if (r.first >= 0 && size_t(r.first) >= size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(size));
                return;
            }
        }
        std::shared_ptr<FILE> file(std::fopen(info.filePath().toLocal8Bit().constData(), "rb"), FileCloser());
        if (!file) {
            res.status = 404;
            return;
        }
        res.set_header("Accept-Ranges", "bytes");
        // The lambda's copy of the shared pointer keeps the file open for as long as the response
        // holds the provider.
        res.set_content_provider(size, contentType(rel),
                                 [file](size_t offset, size_t length, httplib::DataSink &sink) {
                                     char buf[64 * 1024];
                                     // Each call names its own offset, so the position is set
                                     // anew. A call sends at most 64 KiB: 150000 bytes go out as
                                     // 65536, 65536 and 18928. If the file has shrunk meanwhile,
                                     // nothing is read and false ends the transfer.
                                     if (std::fseek(file.get(), long(offset), SEEK_SET) != 0)
                                         return false;
                                     const size_t n = std::fread(buf, 1, std::min(length, sizeof buf), file.get());
                                     return n > 0 && sink.write(buf, n);
                                 });
    }

    DevSchoolState &m_state;
};

} // namespace

std::unique_ptr<DevSchoolModule> makeDevSchoolFiles(DevSchoolState &state)
{
    return std::make_unique<DevSchoolFiles>(state);
}
