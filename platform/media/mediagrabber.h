#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct xcb_connection_t;

// Captures the picture of one window, found by its title, or of the whole
// screen, from the X server (the display named by DISPLAY) as 32-bit BGRX.
// One grabber belongs to one thread.
class MediaGrabber
{
public:
    MediaGrabber();
    ~MediaGrabber();
    MediaGrabber(const MediaGrabber &) = delete;
    MediaGrabber &operator=(const MediaGrabber &) = delete;

    // Connects to the X server; false when there is none.
    bool open();
    bool isOpen() const { return m_conn != nullptr; }

    // Finds the topmost viewable window whose title equals `title` (UTF-8);
    // an empty title means the whole screen. True when found.
    bool find(const std::string &title);
    // The size of what grab() captures now (0 x 0 when nothing was found).
    bool currentSize(int *width, int *height);

    // Captures the window into `pixels` (width * height * 4 bytes, rows of
    // width * 4 bytes). With the X Composite extension these are the
    // window's own contents and those of the windows it owns (its tool
    // windows, stacked as on the screen): windows of other programs above
    // it, and parts off the screen, do not matter. Without the extension it
    // is the window's screen area, whatever shows there. False when the
    // window is gone or the capture failed.
    bool grab(std::vector<uint8_t> &pixels, int *width, int *height);

    // Whether grab() reads the window's own contents (X Composite).
    bool capturesWindowContents() const { return m_composite && m_window != 0; }

    // Has the server keep the found window's contents off the screen from
    // now on (X Composite). True when that began now: the parts that were
    // covered hold what covered them until the window's program has drawn
    // them again, which it is asked to do at once.
    bool prepare();

private:
    bool grabComposite(std::vector<uint8_t> &pixels, int *width, int *height);
    bool readDrawable(uint32_t drawable, int width, int height, std::vector<uint8_t> &out, bool useShm);
    bool redirect(uint32_t window);
    uint32_t transientFor(uint32_t window);
    uint32_t ownedClient(uint32_t topLevel);
    uint32_t findIn(uint32_t parent, const std::string &title, int depth);
    std::string windowTitle(uint32_t window);
    bool area(int *x, int *y, int *width, int *height);
    void attachShm(size_t bytes);
    void detachShm();

    xcb_connection_t *m_conn = nullptr;
    uint32_t m_root = 0;
    int m_rootWidth = 0;
    int m_rootHeight = 0;
    uint32_t m_window = 0; // 0: the whole screen
    bool m_found = false;
    uint32_t m_netWmName = 0;
    bool m_composite = false;            // the server offers Composite 0.2 or later
    std::vector<uint32_t> m_redirected;  // windows redirected by this grabber
    uint32_t m_utf8 = 0;
    // MIT-SHM segment, when the server offers it
    bool m_shmAvailable = false;
    uint32_t m_shmSeg = 0;
    int m_shmId = -1;
    uint8_t *m_shmAddr = nullptr;
    size_t m_shmSize = 0;
};
