#pragma once

#include <QObject>

namespace QtAV {

// The sound output of a player. The volume is a gain: 0 silent, 1 unchanged.
class AudioOutput : public QObject
{
    Q_OBJECT
public:
    explicit AudioOutput(QObject *parent = nullptr);

    void setVolume(qreal volume);
    qreal volume() const;

signals:
    void volumeChanged(qreal volume);

private:
    qreal m_volume = 1.0;
};

} // namespace QtAV
