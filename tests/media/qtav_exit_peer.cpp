// Plays a file with sound, stops it (the player lets go of its worker) and
// ends the application at once. Prints the sound device's users left once the
// application object is gone: 0 when every worker had ended by then, as the
// process is about to tear down the sound library.
//   qtav_exit_peer FILE
#include <QtAV/ALDevice.h>
#include <QtAV/AVPlayer.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    int users = -1;
    {
        QCoreApplication app(argc, argv);
        auto player = std::make_unique<QtAV::AVPlayer>();
        QObject::connect(player.get(), &QtAV::AVPlayer::started, &app, [&] {
            // The worker has its sound output open by now or soon: stop
            // while it plays, and leave.
            QTimer::singleShot(50, &app, [&] {
                player->stop();
                app.quit();
            });
        });
        QObject::connect(player.get(), &QtAV::AVPlayer::error, &app, [&] { app.exit(3); });
        QTimer::singleShot(60000, &app, [&] { app.exit(4); });
        player->play(QString::fromLocal8Bit(argv[1]));
        const int code = app.exec();
        if (code != 0)
            return code;
        player.reset();
    }
    users = QtAV::ALDevice::users();
    std::printf("users %d\n", users);
    return 0;
}
