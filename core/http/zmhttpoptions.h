#pragma once

#include <QtGlobal>

class QThreadPool;

#include <functional>

// How an API request watches itself; ZmHttpManager hands its own to each
// request it makes.
struct ZmHttpRequestOptions
{
    // A reply body larger than this is refused (as not JSON) and its
    // transfer ended: 8 MiB.
    static const qint64 kMaxBodyBytes = 8 * 1024 * 1024;

    // Interval of the time-out check.
    int checkIntervalMs = 3000;
    qint64 maxBodyBytes = kMaxBodyBytes;
    // A body larger than this is checked and decoded on a worker thread
    // (a list reply of a megabyte costs the GUI thread tens of milliseconds);
    // smaller ones in the turn their reply finishes.
    qint64 inlineCheckBytes = 64 * 1024;
    // The threads of those checks; null: two threads of the program's own.
    QThreadPool *checkThreads = nullptr;
    // The clock of the time-out check in milliseconds; empty: the wall clock.
    std::function<qint64()> clock;
};

// How a download watches its transfer; ZmHttpManager hands its own to each
// download it makes.
struct ZmHttpDownloadOptions
{
    // The stall check samples every stallPollMs and fails a transfer that
    // brought fewer than ZmHttpFileRequest::kMinBytesPerWindow bytes over more
    // than stallWindowMs.
    int stallPollMs = 2000;
    int stallWindowMs = 5000;
    // The clock of the stall check and of the progress reports in
    // milliseconds; empty: the wall clock, a steady one for progress. Read
    // from the worker thread too.
    std::function<qint64()> clock;
};
