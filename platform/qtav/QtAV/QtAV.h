#pragma once

// The whole player library: player, audio output, renderers, log level.
#include "QtAV/AVPlayer.h"
#include "QtAV/AudioOutput.h"
#include "QtAV/QtAV_Global.h"
#include "QtAV/VideoRenderer.h"
#include "QtAV/WidgetRenderer.h"
