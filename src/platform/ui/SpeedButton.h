#pragma once
#include <QAbstractButton>

class TImageList;

// A flat button that never takes the focus and draws an image from an image list to the
// left of its caption, both centred together.
class TSpeedButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit TSpeedButton(QWidget *parent = nullptr);

    void setImages(const TImageList *images);
    int imageIndex() const { return m_imageIndex; }
    void setImageIndex(int index);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    const TImageList *m_images = nullptr;
    int m_imageIndex = -1;
};
