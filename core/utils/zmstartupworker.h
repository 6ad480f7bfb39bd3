#pragma once

#include <functional>

// One thread for the side work of the start (reading the font configuration,
// filling the font database, decoding the login window's pictures, looking
// for an earlier copy of the program), so that the GUI thread makes one
// thread instead of one for each. Work posted to it runs in the order posted.
//
// The thread is started away from the core of the thread that starts it.
// Linux places a new thread on its maker's core and, at a busy moment, the
// maker can then wait a whole scheduler slice for that core: milliseconds of
// the start lost on the GUI thread, at every thread it makes.
namespace ZmStartupWorker {

// Starts the worker; first runs on it before anything posted. Once only.
void start(std::function<void()> first);
// Runs task on the worker after the work posted before it. Once finish() was
// called, or when the worker was never started (tests, the browser library's
// helper processes), the task runs on the global thread pool instead.
void post(std::function<void()> task);
// As post(), but behind all work posted with post() that has not started:
// for work that nothing waits for.
void postLater(std::function<void()> task);
// No more work for the worker: it ends once its queue is done.
void finish();

} // namespace ZmStartupWorker

// Starts a detached thread that runs fn, placed on another core than the
// caller's where the system allows it; a plain thread elsewhere.
void zmStartThreadAwayFromCaller(std::function<void()> fn);
// The same, away from the given core (-1: anywhere). The thread may run on
// the cores the caller may, once it has started.
void zmStartThreadAwayFromCore(int core, std::function<void()> fn);
