/*
 * Stores the gain, raising negative values to 0, and signals only changes.
 */
#include "QtAV/AudioOutput.h"

namespace QtAV {

AudioOutput::AudioOutput(QObject *parent)
    : QObject(parent)
{
}

void AudioOutput::setVolume(qreal volume)
{
    volume = qMax<qreal>(0.0, volume);
    // Adding 1 lets qFuzzyCompare work near 0.
    if (qFuzzyCompare(volume + 1.0, m_volume + 1.0))
        return;
    m_volume = volume;
    emit volumeChanged(volume);
}

qreal AudioOutput::volume() const
{
    return m_volume;
}

} // namespace QtAV
