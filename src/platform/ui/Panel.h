#pragma once
#include <QFrame>

// A plain raised panel that carries other controls at fixed places.
class TPanel : public QFrame
{
    Q_OBJECT
public:
    explicit TPanel(QWidget *parent = nullptr) : QFrame(parent) { setFrameShape(QFrame::StyledPanel); }
};
