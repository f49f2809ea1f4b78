// The about picture's decoder: whole pictures decode as Qt's own reader sees
// them; damaged or missing ones are an error that says what went wrong.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include "platform/widgets/jpeg_loader.h"

namespace {

// Reads the picture from the resources linked into the test. A failure ends the whole run, since
// the damaged rows are cut from these bytes and would mean nothing without them.
QByteArray aboutPicture()
{
    QFile f(QStringLiteral(":/quintrel/about.jpg"));
    if (!f.open(QIODevice::ReadOnly))
        qFatal("the about picture is not compiled in");
    return f.readAll();
}

// Makes a small JPEG, red on the left half and white on the right. The edge at column 20 falls
// inside a block of eight pixels (16 to 23), and the height of 30 is no multiple of eight, so the
// decoder meets a sharp edge and a partly filled last block.
QByteArray writtenByQt(QImage::Format format)
{
    QImage image(40, 30, format);
    image.fill(Qt::white);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 20; ++x)
            image.setPixelColor(x, y, QColor(200, 40, 40));
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "JPG", 95))
        qFatal("Qt cannot write JPEG here");
    return data;
}

// Gives the largest difference of any one channel, 0 to 255. The loops run over the size of a and
// read b at the same places, so the caller must have compared the sizes first. Counting width
// times three leaves out the padding at the end of a scan line.
int largestDifference(const QImage &a, const QImage &b)
{
    const QImage x = a.convertToFormat(QImage::Format_RGB888);
    const QImage y = b.convertToFormat(QImage::Format_RGB888);
    int worst = 0;
    for (int row = 0; row < x.height(); ++row)
        for (int i = 0; i < x.width() * 3; ++i)
            worst = std::max(worst, std::abs(int(x.constScanLine(row)[i]) - int(y.constScanLine(row)[i])));
    return worst;
}

} // namespace

class tst_JpegLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aboutPictureIsAsShipped()
    {
        const jpeg_loader::Result r = jpeg_loader::load(QStringLiteral(":/quintrel/about.jpg"));
        QVERIFY2(r.ok(), qPrintable(r.error));
        QCOMPARE(r.image.size(), QSize(357, 525));
        QVERIFY(r.error.isEmpty());
    }

    void decodesLikeQt_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::newRow("about picture") << aboutPicture();
        QTest::newRow("colour") << writtenByQt(QImage::Format_RGB32);
        QTest::newRow("grey") << writtenByQt(QImage::Format_Grayscale8);
    }

    void decodesLikeQt()
    {
        QFETCH(QByteArray, data);
        const jpeg_loader::Result r = jpeg_loader::decode(data);
        QVERIFY2(r.ok(), qPrintable(r.error));
        const QImage reference = QImage::fromData(data, "JPG");
        QVERIFY(!reference.isNull());
        QCOMPARE(r.image.size(), reference.size());
        // A difference of 2 in a channel is let through, as JPEG decoders may round differently.
        QVERIFY(largestDifference(r.image, reference) <= 2);
    }

    void damagedIsAnError_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("reason"); // part of libjpeg's own words, or the loader's
        const QByteArray about = aboutPicture();
        QTest::newRow("empty") << QByteArray() << QStringLiteral("JPEG vazio");
        QTest::newRow("not a JPEG") << QByteArray("GIF89a and then some") << QStringLiteral("Not a JPEG file");
        QTest::newRow("start marker only") << about.left(2) << QString();
        QTest::newRow("cut in the header") << about.left(100) << QString();
        // libjpeg itself only warns about data that ends early and fills in the rest of the
        // picture; here the loader has to report it as an error.
        QTest::newRow("cut in the picture") << about.left(about.size() / 2) << QStringLiteral("Premature end");
        // The last two bytes are the end marker, so even a picture whose data is whole counts as
        // damaged without it.
        QTest::newRow("end marker missing") << about.left(about.size() - 2) << QStringLiteral("Premature end");
        QByteArray scrambled = about;
        // In the compressed data 0xFF introduces a marker, so a run of 64 of them breaks the
        // stream a third of the way in.
        for (qsizetype i = scrambled.size() / 3; i < scrambled.size() / 3 + 64; ++i)
            scrambled[i] = char(0xFF);
        QTest::newRow("markers in the data") << scrambled << QString();
    }

    void damagedIsAnError()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, reason);
        const jpeg_loader::Result fromMemory = jpeg_loader::decode(data);
        QVERIFY(!fromMemory.ok());
        QVERIFY(!fromMemory.error.isEmpty());
        // An empty reason is contained in any text, so those rows ask only for some error.
        QVERIFY2(fromMemory.error.contains(reason), qPrintable(fromMemory.error));

        // Read from a file, the error names the file as well.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath(QStringLiteral("about.jpg")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(data);
        file.close();
        const jpeg_loader::Result fromFile = jpeg_loader::load(file.fileName());
        QVERIFY(!fromFile.ok());
        // The file's error must be the one decode gave for the same bytes, behind a prefix with
        // the bare file name and no directory.
        QCOMPARE(fromFile.error, QStringLiteral("A imagem 'about.jpg' está danificada: ") + fromMemory.error);
    }

    void missingFileIsAnError()
    {
        QTemporaryDir dir;
        const jpeg_loader::Result r = jpeg_loader::load(dir.filePath(QStringLiteral("gone.jpg")));
        QVERIFY(!r.ok());
        // Only the beginning is compared, because the system's own reason follows and differs
        // between platforms.
        QVERIFY2(r.error.startsWith(QStringLiteral("Não é possível ler a imagem 'gone.jpg': ")), qPrintable(r.error));
    }
};

QTEST_GUILESS_MAIN(tst_JpegLoader)
#include "tst_jpeg_loader.moc"
