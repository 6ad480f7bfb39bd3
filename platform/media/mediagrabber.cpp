/*
 * Reads pixels from an X server over XCB, 4 bytes each. open() connects and finds out what the
 * server offers, find() picks the target, and grab() then reads either the window's own pixmap
 * through Composite or a rectangle of the root window. Both routes get the size from area(), which
 * clears m_found when the window is gone, so that grab() fails until find() succeeds again. A
 * shared memory segment is kept between pictures and replaced when a larger one is needed.
 */
#include "mediagrabber.h"

#include <xcb/composite.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <QLoggingCategory>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Waits for the server's answer. The atom is created when it does not exist yet, so 0 means that
// the request failed; windowTitle() skips a property whose atom is 0.
uint32_t internAtom(xcb_connection_t *conn, const char *name)
{
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(conn, xcb_intern_atom(conn, 0, uint16_t(strlen(name)), name), nullptr);
    if (!reply)
        return 0;
    const uint32_t atom = reply->atom;
    free(reply);
    return atom;
}

} // namespace

// The category is defined in mediarecorder.cpp, so both log under one name.
Q_DECLARE_LOGGING_CATEGORY(lcMedia)

MediaGrabber::MediaGrabber() = default;

// The segment goes first, because detachShm() still sends a request over m_conn. Closing the
// connection also ends the redirections made through it.
MediaGrabber::~MediaGrabber()
{
    detachShm();
    if (m_conn)
        xcb_disconnect(m_conn);
}

// Members are set only after the screen and pixel format checks have passed, so a failed call
// leaves m_conn null and can be repeated.
bool MediaGrabber::open()
{
    if (m_conn)
        return true;
    const char *display = getenv("DISPLAY");
    if (!display || !*display)
        return false;
    int screenNumber = 0;
    xcb_connection_t *conn = xcb_connect(nullptr, &screenNumber);
    if (!conn || xcb_connection_has_error(conn)) {
        if (conn)
            xcb_disconnect(conn);
        return false;
    }
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
    // For DISPLAY ":0.1" screenNumber is 1, one step from the first screen. A number past the last
    // screen leaves it.rem at 0.
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    if (!it.rem) {
        xcb_disconnect(conn);
        return false;
    }
    // Only 32 bits a pixel (depth 24 or 32) is supported.
    bool bpp32 = false;
    // A server may store depth 24 in 24 or 32 bits. The buffer sizes and the row arithmetic in
    // this class count 4 bytes a pixel without padding.
    for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(xcb_get_setup(conn)); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == it.data->root_depth && f.data->bits_per_pixel == 32)
            bpp32 = true;
    }
    if (!bpp32) {
        xcb_disconnect(conn);
        return false;
    }
    m_conn = conn;
    m_root = it.data->root;
    m_rootWidth = it.data->width_in_pixels;
    m_rootHeight = it.data->height_in_pixels;
    m_netWmName = internAtom(conn, "_NET_WM_NAME");
    m_utf8 = internAtom(conn, "UTF8_STRING");
    xcb_shm_query_version_reply_t *shm = xcb_shm_query_version_reply(conn, xcb_shm_query_version(conn), nullptr);
    m_shmAvailable = shm != nullptr;
    free(shm);
    const xcb_query_extension_reply_t *ext = xcb_get_extension_data(conn, &xcb_composite_id);
    if (ext && ext->present) {
        xcb_composite_query_version_reply_t *version =
            xcb_composite_query_version_reply(conn, xcb_composite_query_version(conn, 0, 4), nullptr);
        // Naming a window's pixmap came with version 0.2, so 0.1 counts as no Composite.
        m_composite = version && (version->major_version > 0 || version->minor_version >= 2);
        free(version);
    }
    if (!m_composite)
        qCWarning(lcMedia) << "the X server has no Composite extension: recording the window's screen area,"
                           << "with whatever covers it";
    return true;
}

// Tries the UTF-8 title first, then the older WM_NAME of any type, and returns the first that is
// not empty. The length 1024 counts 32-bit units, so a title is cut at 4096 bytes.
std::string MediaGrabber::windowTitle(uint32_t window)
{
    const uint32_t atoms[2][2] = {{m_netWmName, m_utf8}, {XCB_ATOM_WM_NAME, XCB_ATOM_ANY}};
    for (const auto &a : atoms) {
        if (!a[0])
            continue;
        xcb_get_property_reply_t *reply =
            xcb_get_property_reply(m_conn, xcb_get_property(m_conn, 0, window, a[0], a[1], 0, 1024), nullptr);
        if (!reply)
            continue;
        const int len = xcb_get_property_value_length(reply);
        std::string title;
        if (len > 0 && reply->format == 8)
            title.assign(static_cast<const char *>(xcb_get_property_value(reply)), size_t(len));
        free(reply);
        if (!title.empty())
            return title;
    }
    return {};
}

// Depth first from the top of the stacking order: a viewable child is compared, then its own
// children while depth is left. Starting with 2, find() reaches three levels below the root. A
// window that is not viewable has no viewable children, so its whole subtree is skipped.
uint32_t MediaGrabber::findIn(uint32_t parent, const std::string &title, int depth)
{
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, parent), nullptr);
    if (!tree)
        return 0;
    const int count = xcb_query_tree_children_length(tree);
    const xcb_window_t *children = xcb_query_tree_children(tree);
    uint32_t found = 0;
    // Children come bottom to top: the last match is the topmost.
    for (int i = count - 1; i >= 0 && !found; --i) {
        xcb_get_window_attributes_reply_t *attrs =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, children[i]), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attrs);
        if (!viewable)
            continue;
        if (windowTitle(children[i]) == title)
            found = children[i];
        else if (depth > 0)
            found = findIn(children[i], title, depth - 1); // window managers put frames around clients
    }
    free(tree);
    return found;
}

// The old target is dropped first, so a failed search leaves no stale window. The whole screen is
// m_found with m_window 0, which is why both are kept.
bool MediaGrabber::find(const std::string &title)
{
    m_found = false;
    m_window = 0;
    if (!m_conn)
        return false;
    if (title.empty()) {
        m_found = true;
        return true;
    }
    m_window = findIn(m_root, title, 2);
    m_found = m_window != 0;
    return m_found;
}

// Gives the rectangle to read: in window coordinates when the window's own contents are read, else
// in root coordinates. The outputs are written only on success.
bool MediaGrabber::area(int *x, int *y, int *width, int *height)
{
    if (!m_conn || !m_found)
        return false;
    if (capturesWindowContents()) {
        // The whole window, also where it is off the screen or covered.
        xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, m_window), nullptr);
        xcb_get_window_attributes_reply_t *attrs =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, m_window), nullptr);
        const bool ok = geo && attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && geo->width >= 2 && geo->height >= 2;
        if (ok) {
            *x = 0;
            *y = 0;
            *width = geo->width;
            *height = geo->height;
        }
        free(geo);
        free(attrs);
        if (!ok)
            m_found = false;
        return ok;
    }
    int ax = 0, ay = 0, aw = m_rootWidth, ah = m_rootHeight;
    if (m_window) {
        xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, m_window), nullptr);
        // The geometry's x and y are relative to the parent, which may be a frame, so the corner
        // is translated to root coordinates.
        xcb_translate_coordinates_reply_t *pos = xcb_translate_coordinates_reply(
            m_conn, xcb_translate_coordinates(m_conn, m_window, m_root, 0, 0), nullptr);
        xcb_get_window_attributes_reply_t *attrs =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, m_window), nullptr);
        const bool ok = geo && pos && attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
        if (ok) {
            ax = pos->dst_x;
            ay = pos->dst_y;
            aw = geo->width;
            ah = geo->height;
        }
        free(geo);
        free(pos);
        free(attrs);
        if (!ok) {
            m_found = false; // gone or hidden: look for it again
            return false;
        }
    }
    // Only the part on the screen can be read.
    const int left = std::max(ax, 0), top = std::max(ay, 0);
    // A window 400 wide at x = -100 gives left 0 and right 300, so 300 columns are read.
    const int right = std::min(ax + aw, m_rootWidth), bottom = std::min(ay + ah, m_rootHeight);
    // m_found stays set here: the window still exists and may move back onto the screen without a
    // new search.
    if (right - left < 2 || bottom - top < 2)
        return false;
    *x = left;
    *y = top;
    *width = right - left;
    *height = bottom - top;
    return true;
}

bool MediaGrabber::currentSize(int *width, int *height)
{
    int x = 0, y = 0;
    *width = *height = 0;
    return area(&x, &y, width, height);
}

// Provides a segment of at least `bytes`, or leaves m_shmAddr null so that callers use
// xcb_get_image. A smaller picture uses the start of the segment. After a failure m_shmAvailable
// stays false and shared memory is not tried again.
void MediaGrabber::attachShm(size_t bytes)
{
    if (!m_shmAvailable || m_shmSize >= bytes)
        return;
    detachShm();
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) {
        m_shmAvailable = false;
        return;
    }
    void *addr = shmat(id, nullptr, 0);
    // Marked for removal at once: it goes when both sides have detached,
    // also when this process ends abnormally.
    shmctl(id, IPC_RMID, nullptr);
    if (addr == reinterpret_cast<void *>(-1)) {
        m_shmAvailable = false;
        return;
    }
    const uint32_t seg = xcb_generate_id(m_conn);
    // The checked request waits for the server, so the segment is attached before its first use.
    // Linux still lets a segment marked for removal be attached by its id while this process holds
    // it.
    xcb_generic_error_t *err = xcb_request_check(m_conn, xcb_shm_attach_checked(m_conn, seg, uint32_t(id), 0));
    if (err) {
        free(err);
        shmdt(addr);
        m_shmAvailable = false; // e.g. a server on another machine
        return;
    }
    m_shmId = id;
    m_shmSeg = seg;
    m_shmAddr = static_cast<uint8_t *>(addr);
    m_shmSize = bytes;
}

// m_shmAvailable is left as it is, so attachShm() can go on to make a larger segment.
void MediaGrabber::detachShm()
{
    if (!m_shmAddr)
        return;
    if (m_conn)
        xcb_shm_detach(m_conn, m_shmSeg);
    shmdt(m_shmAddr);
    m_shmAddr = nullptr;
    m_shmSize = 0;
    m_shmId = -1;
}

// False also when the window is redirected already or the redirect failed: only one that begins
// now needs the settling time MediaRecorder::start() adds.
bool MediaGrabber::prepare()
{
    if (!capturesWindowContents()
        || std::find(m_redirected.begin(), m_redirected.end(), m_window) != m_redirected.end())
        return false;
    return redirect(m_window);
}

// Called for every composite picture; the list lets a known window pass without another request.
bool MediaGrabber::redirect(uint32_t window)
{
    if (std::find(m_redirected.begin(), m_redirected.end(), window) != m_redirected.end())
        return true;
    // Automatic: the server keeps showing the window as before and also
    // keeps its contents in a pixmap of its own.
    xcb_generic_error_t *err =
        xcb_request_check(m_conn, xcb_composite_redirect_window_checked(m_conn, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC));
    if (err) {
        free(err);
        return false;
    }
    m_redirected.push_back(window);
    return true;
}

// Reads the property by which a program names the window that a dialog or tool window belongs to.
// It holds one 32-bit window id; another format or a shorter value counts as no owner.
uint32_t MediaGrabber::transientFor(uint32_t window)
{
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        m_conn, xcb_get_property(m_conn, 0, window, XCB_ATOM_WM_TRANSIENT_FOR, XCB_ATOM_WINDOW, 0, 1), nullptr);
    uint32_t owner = 0;
    if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
        owner = *static_cast<const uint32_t *>(xcb_get_property_value(reply));
    free(reply);
    return owner;
}

// The window owned by the recorded one (its tool windows) that a top-level
// window is or holds (a window manager's frame); 0 for any other.
uint32_t MediaGrabber::ownedClient(uint32_t topLevel)
{
    // Under a window manager the property sits on the client inside the frame, so the direct
    // children are tried next, but nothing deeper.
    if (transientFor(topLevel) == m_window)
        return topLevel;
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, topLevel), nullptr);
    if (!tree)
        return 0;
    uint32_t found = 0;
    const int count = xcb_query_tree_children_length(tree);
    const xcb_window_t *children = xcb_query_tree_children(tree);
    for (int i = 0; i < count && !found; ++i)
        if (transientFor(children[i]) == m_window)
            found = children[i];
    free(tree);
    return found;
}

// Reads from the corner 0,0 into packed rows. With shared memory the reply tells that the server
// has filled the segment, so the copy must wait for it. If that request fails, the other way is
// not tried.
bool MediaGrabber::readDrawable(uint32_t drawable, int width, int height, std::vector<uint8_t> &out, bool useShm)
{
    const size_t bytes = size_t(width) * size_t(height) * 4;
    out.resize(bytes);
    if (useShm) {
        attachShm(bytes);
        if (m_shmAddr) {
            xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
                m_conn,
                xcb_shm_get_image(m_conn, drawable, 0, 0, uint16_t(width), uint16_t(height), ~0u,
                                  XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSeg, 0),
                nullptr);
            if (!reply)
                return false;
            free(reply);
            memcpy(out.data(), m_shmAddr, bytes);
            return true;
        }
    }
    xcb_get_image_reply_t *reply = xcb_get_image_reply(
        m_conn, xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    if (!reply)
        return false;
    const bool ok = size_t(xcb_get_image_data_length(reply)) >= bytes;
    if (ok)
        memcpy(out.data(), xcb_get_image_data(reply), bytes);
    free(reply);
    return ok;
}

// Reads the recorded window, then draws the windows it owns over it, bottom to top. After the
// first read nothing makes the call fail: an owned window that cannot be read is left out.
bool MediaGrabber::grabComposite(std::vector<uint8_t> &pixels, int *width, int *height)
{
    int x = 0, y = 0, w = 0, h = 0;
    if (!area(&x, &y, &w, &h) || !redirect(m_window))
        return false;
    auto readWindow = [this](uint32_t window, int ww, int wh, std::vector<uint8_t> &out, bool shm) {
        // A window gets a new pixmap when it is resized or mapped again, so the name is taken
        // afresh for each read and freed afterwards.
        const uint32_t pixmap = xcb_generate_id(m_conn);
        xcb_generic_error_t *err =
            xcb_request_check(m_conn, xcb_composite_name_window_pixmap_checked(m_conn, window, pixmap));
        if (err) {
            free(err);
            return false;
        }
        const bool ok = readDrawable(pixmap, ww, wh, out, shm);
        xcb_free_pixmap(m_conn, pixmap);
        return ok;
    };
    if (!readWindow(m_window, w, h, pixels, true))
        return false;
    *width = w;
    *height = h;

    // The windows the recorded one owns (video tiles, panels), above it in
    // the stacking order, drawn where they are relative to it.
    xcb_translate_coordinates_reply_t *origin =
        xcb_translate_coordinates_reply(m_conn, xcb_translate_coordinates(m_conn, m_window, m_root, 0, 0), nullptr);
    xcb_query_tree_reply_t *tree = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, m_root), nullptr);
    if (!origin || !tree) {
        free(origin);
        free(tree);
        return true;
    }
    const int ox = origin->dst_x, oy = origin->dst_y;
    free(origin);
    // The top-level window that holds the recorded one (itself, or a frame).
    uint32_t top = m_window;
    // Climbs until the parent is the root, because the root's children are frames, not the clients
    // inside them. If the limit of 8 steps is reached first, `top` matches no child below and no
    // owned window is drawn.
    for (int depth = 0; depth < 8; ++depth) {
        xcb_query_tree_reply_t *up = xcb_query_tree_reply(m_conn, xcb_query_tree(m_conn, top), nullptr);
        const uint32_t parent = up ? up->parent : 0;
        free(up);
        if (!parent || parent == m_root)
            break;
        top = parent;
    }
    const int count = xcb_query_tree_children_length(tree);
    const xcb_window_t *children = xcb_query_tree_children(tree);
    std::vector<uint8_t> part;
    bool above = false;
    for (int i = 0; i < count; ++i) {
        // The children come bottom to top, so those up to and including `top` are passed over.
        if (!above) {
            above = children[i] == top;
            continue;
        }
        xcb_get_window_attributes_reply_t *attrs =
            xcb_get_window_attributes_reply(m_conn, xcb_get_window_attributes(m_conn, children[i]), nullptr);
        const bool viewable = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE && !attrs->override_redirect;
        free(attrs);
        if (!viewable)
            continue;
        const uint32_t owned = ownedClient(children[i]);
        if (!owned || owned == m_window)
            continue;
        xcb_get_geometry_reply_t *geo = xcb_get_geometry_reply(m_conn, xcb_get_geometry(m_conn, owned), nullptr);
        xcb_translate_coordinates_reply_t *pos =
            xcb_translate_coordinates_reply(m_conn, xcb_translate_coordinates(m_conn, owned, m_root, 0, 0), nullptr);
        const bool placed = geo && pos;
        const int pw = placed ? geo->width : 0, ph = placed ? geo->height : 0;
        // Relative to the recorded window: with that one at x = 100 and the owned one at x = 80,
        // px is -20.
        const int px = placed ? pos->dst_x - ox : 0, py = placed ? pos->dst_y - oy : 0;
        const bool alpha = placed && geo->depth == 32;
        free(geo);
        free(pos);
        if (!placed || px >= w || py >= h || px + pw <= 0 || py + ph <= 0)
            continue;
        if (!redirect(owned) || !readWindow(owned, pw, ph, part, false))
            continue;
        // With w = 800, px = -20 and pw = 100, columns 0 to 79 are written, read from column 20 of
        // the owned window on.
        const int left = std::max(0, px), top = std::max(0, py);
        const int right = std::min(w, px + pw), bottom = std::min(h, py + ph);
        for (int row = top; row < bottom; ++row) {
            uint8_t *dst = pixels.data() + (size_t(row) * size_t(w) + size_t(left)) * 4;
            const uint8_t *src = part.data() + (size_t(row - py) * size_t(pw) + size_t(left - px)) * 4;
            const int n = right - left;
            if (!alpha) {
                memcpy(dst, src, size_t(n) * 4);
                continue;
            }
            // Premultiplied BGRA over the picture below.
            for (int k = 0; k < n; ++k, dst += 4, src += 4) {
                // The source colours are already multiplied by alpha. With a = 128, source 100 and
                // picture 200 the result is 100 + 200 * 127 / 255 = 199. The limit of 255 catches
                // colours brighter than their alpha allows.
                const int a = src[3];
                for (int c = 0; c < 3; ++c)
                    dst[c] = uint8_t(std::min(255, src[c] + dst[c] * (255 - a) / 255));
            }
        }
    }
    free(tree);
    return true;
}

// For the whole screen, or without Composite, the root window is read, so whatever covers the
// window shows too. On failure `pixels` may have been resized already, but width and height are
// untouched.
bool MediaGrabber::grab(std::vector<uint8_t> &pixels, int *width, int *height)
{
    if (capturesWindowContents())
        return grabComposite(pixels, width, height);
    int x = 0, y = 0, w = 0, h = 0;
    if (!area(&x, &y, &w, &h))
        return false;
    const size_t bytes = size_t(w) * size_t(h) * 4;
    pixels.resize(bytes);
    attachShm(bytes);
    if (m_shmAddr) {
        xcb_shm_get_image_reply_t *reply = xcb_shm_get_image_reply(
            m_conn,
            xcb_shm_get_image(m_conn, m_root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSeg, 0),
            nullptr);
        if (!reply)
            return false;
        free(reply);
        memcpy(pixels.data(), m_shmAddr, bytes);
    } else {
        xcb_get_image_reply_t *reply = xcb_get_image_reply(
            m_conn,
            xcb_get_image(m_conn, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h), ~0u),
            nullptr);
        if (!reply)
            return false;
        const int len = xcb_get_image_data_length(reply);
        if (size_t(len) < bytes) {
            free(reply);
            return false;
        }
        memcpy(pixels.data(), xcb_get_image_data(reply), bytes);
        free(reply);
    }
    *width = w;
    *height = h;
    return true;
}
