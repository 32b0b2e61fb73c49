#pragma once
#include <QColor>

class QPainter;
class QRectF;

// The colours of the program's one skin, a blue glass, shared by the application palette,
// its style sheet and the controls that paint themselves.
namespace skin
{
inline const QColor face{0xDC, 0xE7, 0xF6};        // window and dialog surfaces
inline const QColor faceText{0x0E, 0x22, 0x46};    // text on them
inline const QColor glassTop{0xF4, 0xF8, 0xFE};    // upper, lighter half of a glass surface
inline const QColor glassMid{0xD2, 0xE2, 0xF8};    // just above the glass's crease
inline const QColor glassLow{0xBA, 0xD1, 0xF1};    // just below it
inline const QColor glassBottom{0xD6, 0xE5, 0xFA}; // lower edge, a little lighter again
inline const QColor border{0x6A, 0x91, 0xCB};      // outlines of controls
inline const QColor borderLight{0xA9, 0xC3, 0xE8}; // inner outlines
inline const QColor accent{0x2F, 0x6E, 0xD3};      // selection, progress, pressed glass
inline const QColor accentLight{0x7F, 0xAC, 0xEE}; // upper half of accent glass
inline const QColor hover{0xFF, 0xF6, 0xD8};       // glow of a control under the pointer
inline const QColor hintTop{0xFF, 0xFF, 0xFF};
inline const QColor hintBottom{0xE1, 0xEC, 0xFB};
inline const QColor disabledText{0x86, 0x94, 0xAA};

// Paints a glass surface: two vertical gradients meeting at a crease a little above the
// middle, in a rounded outline. pressed paints the darker accent glass.
void prPaintGlass(QPainter &p, const QRectF &rect, qreal radius, bool pressed = false, bool hot = false);
} // namespace skin
