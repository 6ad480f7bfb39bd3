#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

class QWebEngineProfile;

// The program's own address scheme for courseware pages. A courseware
// package is outside data: its pages are served from one material folder
// each, never as file:// pages, so that a page reads nothing outside its
// folder and reaches nothing outside the program.
//
// An address is "zmcourseware://<root>/<path>", where <root> names one
// material folder registered by ZmCourseWebPage::coursewareUrl and <path> a
// file inside it. The scheme is registered with the web engine when this
// library is loaded (before any web engine object exists, as the engine
// requires), and served by the courseware profile that both courseware views
// use.
namespace ZmCoursewareScheme {

// "zmcourseware".
QByteArray name();
// Registers the scheme with the web engine; the first call counts, later
// calls do nothing. Runs by itself when the library is loaded.
void registerScheme();

// The address of `fileName` in the material folder `folder` (absolute),
// registering the folder as a root.
QUrl urlFor(const QString &folder, const QString &fileName);
bool isCoursewareUrl(const QUrl &url);
// The registered folder of an address's root, or empty.
QString rootFolder(const QUrl &url);
// The file that the address names: a regular file inside its root folder
// (links resolved), or empty when the address leads nowhere or out of the
// folder.
QString localFile(const QUrl &url);
// The MIME type served for a file name.
QByteArray mimeType(const QString &fileName);
// The policy added to every page served: the page may load from its own
// folder (and data:/blob: content), connect nowhere else and start no
// worker.
QByteArray contentSecurityPolicy();
// An HTML document with the policy above as the first element the parser
// makes: after a byte order mark, white space, comments and a doctype as the
// parser reads them (so the document keeps its mode), in front of anything
// else; a doctype inside a comment, a title or a script does not move it.
// UTF-16 documents come out as UTF-8. Connection hints that no policy covers
// (a link's rel "preconnect", "dns-prefetch", "prefetch", "prerender") lose
// their rel attribute.
QByteArray withPolicy(const QByteArray &html);

// The script run at the creation of every document (and every frame's
// document) of courseware pages, before the page's own scripts. A page
// cannot make peer connections or web sockets, whose network traffic (ICE,
// STUN and TURN to any address the page names; socket handshakes) the
// request filter never sees, whatever became of the page policy; nor can it
// start workers, whose scope this script cannot reach. It hides those
// constructors (peer connections, WebSocket, WebTransport, Worker,
// SharedWorker) in its window and
// in every same-origin child window that never ran it (the blank document
// of a new frame), whether the frame came from the parser, from a script or
// from a shadow tree, and refuses document.write of frames. Every window's
// first "beforeunload" listener stops the event, so no page asks the user
// whether to leave it.
QString pageGuardScript();

// The web engine profile of courseware pages: off the record, serving the
// scheme, and refusing every request of another scheme. Made on first use,
// owned by the application object.
QWebEngineProfile *profile();

} // namespace ZmCoursewareScheme

// Serves "zmcourseware:" addresses from their material folder: GET only, no
// folder listings, correct MIME types; the web engine answers range requests
// from the file. A page of one material cannot read another's files.
class ZmCoursewareSchemeHandler : public QWebEngineUrlSchemeHandler
{
    Q_OBJECT
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    // HTML documents larger than this are refused (they are read whole to
    // carry the page policy).
    static constexpr qint64 MaxDocumentBytes = 8 * 1024 * 1024;

    void requestStarted(QWebEngineUrlRequestJob *job) override;
};

// Refuses every request of the courseware profile whose scheme is not the
// courseware scheme, data: or blob: (images, beacons, fetches and frames to
// the network or to local files).
class ZmCoursewareRequestFilter : public QWebEngineUrlRequestInterceptor
{
    Q_OBJECT
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;

    static bool allowed(const QUrl &url);
    void interceptRequest(QWebEngineUrlRequestInfo &info) override;
};
