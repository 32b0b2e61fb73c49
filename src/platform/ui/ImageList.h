#pragma once
#include <QList>
#include <QPixmap>

// A list of same-sized images with transparent backgrounds, picked by index.
class TImageList
{
public:
    void add(const QPixmap &image) { m_images.append(image); }
    int count() const { return int(m_images.size()); }
    QPixmap image(int index) const { return index >= 0 && index < count() ? m_images[index] : QPixmap(); }

private:
    QList<QPixmap> m_images;
};
