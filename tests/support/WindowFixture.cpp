/*
 * Brings the main window and its settings to a known state for tests, without a search or a
 * decoder.
 */
#include "WindowFixture.h"

#include "app/unLumora.h"
#include "core/PictureCaption.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/StatusBar.h"

#include <QCoreApplication>
#include <QFile>

QImage fnSolidBitmap(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB888);
    image.fill(colour);
    return image;
}

void prFillPictures(TfmLumora &window, const QList<QSize> &sizes)
{
    window.session().pictures().clear();
    // The hue steps by 47 degrees: 0, 47 and so on to 329, then 376 wraps to 16, so neighbouring
    // pictures differ in colour.
    int hue = 0;
    for (const QSize &size : sizes) {
        TPictureEntry entry;
        entry.bitmap = fnSolidBitmap(size, QColor::fromHsv(hue, 200, 220));
        hue = (hue + 47) % 360;
        // The size is read before the push, so the first caption gets number 1.
        entry.caption =
            fnPictureCaption(int(window.lsPictures().size()) + 1, entry.bitmap.height(), entry.bitmap.width());
        entry.source = "http://src.localhost/picture" + QByteArray::number(window.lsPictures().sourced()) + ".jpg";
        window.session().pictures().push_back(std::move(entry));
    }
    window.FormResize();
    // An empty `sizes` disables the table and takes the menu away.
    window.dgPictures->setEnabled(!window.lsPictures().empty());
    window.sbStatus->setPopupMenu(window.lsPictures().empty() ? nullptr : window.pmToClipbard);
}

void prRemoveSettingsFile()
{
    QFile::remove(fnSettingsLocation(QCoreApplication::applicationFilePath()));
}
