// Courseware page bridge. Load after qwebchannel.js. Finds the program's
// handler object "QtCourseWebViewHandler" on the page's web channel and
// offers the page five calls to it:
//
//   ZmCourseware.pageInfo(page, frame)           the page and step now shown
//   ZmCourseware.pptInfo(width, height, total)   slide size and page count
//   ZmCourseware.playMedia(id, type, isPaused)   a media element played or paused
//   ZmCourseware.videoPlay(id, x, y, w, h)       ask for a video as a native overlay
//   ZmCourseware.audioPlay(id)                   ask for a page audio to be played
//
// Calls made before the channel is up are kept and sent once it is. Every
// <video> and <audio> element with an id reports its play state by itself.
(function () {
  'use strict';
  if (window.ZmCourseware)
    return;

  var handler = null;
  var pending = [];
  var MAX_PENDING = 200;

  function call(name, args) {
    if (handler) {
      if (typeof handler[name] === 'function')
        handler[name].apply(handler, args);
      return;
    }
    if (pending.length < MAX_PENDING)
      pending.push([name, args]);
  }

  function text(v) {
    return v === undefined || v === null ? '' : String(v);
  }

  function num(v) {
    var n = Number(v);
    return isFinite(n) ? n : 0;
  }

  var api = {
    pageInfo: function (page, frame) {
      call('onPageInfo', [text(page), text(frame)]);
    },
    pptInfo: function (width, height, total) {
      call('onPptInfo', [text(width), text(height), text(total)]);
    },
    playMedia: function (id, type, isPaused) {
      call('onPlayMedia', [text(id), text(type), text(isPaused)]);
    },
    videoPlay: function (id, x, y, w, h) {
      call('onVideoPlay', [text(id), num(x), num(y), num(w), num(h)]);
    },
    audioPlay: function (id) {
      call('onAudioPlay', [text(id)]);
    },
    isConnected: function () {
      return handler !== null;
    }
  };
  window.ZmCourseware = api;

  // Media elements report their state. A pause of an element that the
  // program has silenced (volume 0) is the program's own doing: not reported.
  function watchMedia(el) {
    if (!el.id || el.zmWatched)
      return;
    el.zmWatched = true;
    var type = el.tagName.toLowerCase();
    el.addEventListener('play', function () {
      if (el.volume === 0)
        return;
      api.playMedia(el.id, type, 'false');
      if (type === 'video') {
        var r = el.getBoundingClientRect();
        api.videoPlay(el.id, r.left, r.top, r.width, r.height);
      } else {
        api.audioPlay(el.id);
      }
    });
    function stopped() {
      if (el.volume !== 0)
        api.playMedia(el.id, type, 'true');
    }
    el.addEventListener('pause', stopped);
    el.addEventListener('ended', stopped);
  }

  function watchAll() {
    var list = document.querySelectorAll('video[id], audio[id]');
    for (var i = 0; i < list.length; ++i)
      watchMedia(list[i]);
  }

  if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', watchAll);
  else
    watchAll();

  function connected(channel) {
    handler = channel.objects.QtCourseWebViewHandler || null;
    if (!handler)
      return;
    var queued = pending;
    pending = [];
    for (var i = 0; i < queued.length; ++i)
      call(queued[i][0], queued[i][1]);
  }

  if (typeof qt !== 'undefined' && qt.webChannelTransport && typeof QWebChannel !== 'undefined')
    new QWebChannel(qt.webChannelTransport, connected);
})();
