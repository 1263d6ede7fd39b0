// Draws every picture of the client into the folder given as the only argument.
#include "picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QTextStream>

std::vector<Picture> &pictures()
{
    // A function-local static is built on first use. This lets the RegisterPictures constructors
    // in other files append to it whatever their initialisation order.
    static std::vector<Picture> list;
    return list;
}

RegisterPictures::RegisterPictures(std::initializer_list<Picture> list)
{
    for (const Picture &picture : list)
        pictures().push_back(picture);
}

QImage style::canvas(int width, int height, const QColor &fill)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(fill);
    return image;
}

int main(int argc, char *argv[])
{
    // The application is a QGuiApplication rather than a core one because some pictures draw text
    // with fonts.
    QGuiApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2) {
        QTextStream(stderr) << "usage: kavrelo-imagegen OUTPUT_DIR\n";
        return 2;
    }
    QDir out(args.at(1));
    out.mkpath(QStringLiteral("."));
    for (const Picture &picture : pictures()) {
        // QImage::save picks the format from the file suffix. The first failed write ends the run
        // with exit code 1, so no later pictures are written.
        if (!picture.make().save(out.filePath(picture.fileName))) {
            QTextStream(stderr) << "cannot write " << picture.fileName << "\n";
            return 1;
        }
    }
    return 0;
}
