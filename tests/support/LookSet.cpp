/*
 * Draws a labelled set of encoded pictures for judging whether two pictures look the same: random
 * bases, altered copies of each, and pictures that resemble a base without being it. For each base
 * it draws the parameters, renders a scene or a gradient, encodes the result, then derives the
 * copies and the lookalikes from the same unencoded material. Files go into one list, and the
 * pairs refer to them by index, so samples may be appended but not moved or removed. One
 * generator, seeded by the caller, supplies the choices, and each base also gets a seed of its own
 * from which its picture can be drawn again.
 */
#include "LookSet.h"

#include <QBuffer>
#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>

#include <algorithm>
#include <cmath>
#include <random>

namespace
{

using TRandom = std::mt19937;

// Each call advances the generator, so adding, dropping or reordering a draw changes whatever is
// drawn after it. The upper bound is excluded.
double fnUniform(TRandom &random, double from, double to)
{
    return std::uniform_real_distribution<double>(from, to)(random);
}

// Both ends are included, unlike in fnUniform: 0 to 2 gives one of three values, and an index into
// a list needs its size less one as the upper end.
int fnPick(TRandom &random, int from, int to)
{
    return std::uniform_int_distribution<int>(from, to)(random);
}

// A scene is wider than the base picture by two fifths of the base's width, so that the
// base is its middle and its neighbours a fifth to either side.
constexpr double kSceneWidth = 1.4;

QImage fnBlank(QSize size, QColor colour)
{
    // A new QImage of a given size holds uninitialised pixels, so the fill has to come before
    // anything is painted over only part of it.
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Value noise in octaves: small random grids scaled up smoothly and laid over each other,
// coarse to fine; `cells` is the coarsest grid's width.
QImage fnNoiseScene(QSize size, unsigned seed, int cells)
{
    // The hue is the first number drawn, so two calls with the same seed and different `cells`
    // share their palette while the numbers after it fall into grids of other widths. The
    // lookalikes with finer detail rest on this.
    TRandom random(seed);
    const double hue = fnUniform(random, 0, 1);
    QImage scene = fnBlank(size, Qt::black);
    QPainter painter(&scene);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    double opacity = 1;
    for (int octave = 0; octave < 4; ++octave) {
        // With 3 cells the four grids are 3, 6, 12 and 24 wide. The height follows the picture's
        // proportions, and the minimum of 2 leaves something to blend between: a 280 by 150 scene
        // would otherwise get a coarsest grid one cell high.
        const int w = std::max(2, cells << octave);
        const int h = std::max(2, w * size.height() / size.width());
        QImage grid(w, h, QImage::Format_RGB32);
        // Cells stay within 0.15 of the scene's hue. Adding 1 before the remainder keeps the hue
        // from going negative: 0.05 - 0.15 becomes 0.9 rather than -0.1.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                grid.setPixelColor(x, y,
                                   QColor::fromHsvF(float(std::fmod(hue + fnUniform(random, -0.15, 0.15) + 1, 1)),
                                                    float(fnUniform(random, 0.2, 0.9)),
                                                    float(fnUniform(random, 0.1, 1))));
        // The first octave is opaque and hides the black ground; the finer ones follow at 0.45,
        // about 0.2 and about 0.09, so the coarse shapes dominate. Drawing them in another order
        // would bury the detail.
        painter.setOpacity(opacity);
        painter.drawImage(QRect(QPoint(0, 0), size),
                          grid.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        opacity *= 0.45;
    }
    return scene;
}

// A gradient kept as a description instead of pixels, so that it can be drawn again in other
// colours. The centre is in fractions of the picture's size and counts only when radial; the angle
// is in radians and counts only when linear.
struct TGradient {
    double angle = 0;
    bool radial = false;
    QPointF centre;
    std::vector<std::pair<double, QColor>> stops;
};

TGradient fnRandomGradient(TRandom &random)
{
    TGradient gradient;
    gradient.angle = fnUniform(random, 0, 2 * M_PI);
    gradient.radial = fnPick(random, 0, 2) == 0;
    gradient.centre = QPointF(fnUniform(random, 0.2, 0.8), fnUniform(random, 0.2, 0.8));
    // At least two stops keep the division by stops - 1 away from zero; three stops land at 0, 0.5
    // and 1.
    const int stops = fnPick(random, 2, 4);
    for (int i = 0; i < stops; ++i)
        gradient.stops.emplace_back(double(i) / (stops - 1),
                                    QColor::fromHsvF(float(fnUniform(random, 0, 1)), float(fnUniform(random, 0.5, 1)),
                                                     float(fnUniform(random, 0.4, 1))));
    return gradient;
}

// Turns every hue by a fraction of the colour circle and leaves shape, saturation and brightness
// alone: 0.8 turned by 0.5 wraps to 0.3. It works on its own copy. The stops need a hue to turn,
// which the minimum saturation of 0.5 in fnRandomGradient provides; QColor reports -1 for a grey.
TGradient fnOtherColour(TGradient gradient, double turn)
{
    for (auto &stop : gradient.stops) {
        const QColor c = stop.second;
        stop.second = QColor::fromHsvF(float(std::fmod(c.hsvHueF() + turn, 1.0)), c.hsvSaturationF(), c.valueF());
    }
    return gradient;
}

QImage fnGradientPicture(QSize size, const TGradient &gradient)
{
    QImage image = fnBlank(size, Qt::white);
    QPainter painter(&image);
    const double w = size.width();
    const double h = size.height();
    const QPointF centre(gradient.centre.x() * w, gradient.centre.y() * h);
    // Both gradients are declared outside the branches because the pointer to the chosen one is
    // still used for the stops and the fill.
    QGradient *g = nullptr;
    QLinearGradient linear;
    QRadialGradient radial;
    if (gradient.radial) {
        radial = QRadialGradient(centre, std::max(w, h) * 0.8);
        g = &radial;
    } else {
        // Half the gradient's axis, measured from the picture's middle. At angle 0 and a width of
        // 200 it is (100, 0), so the colours run from the left edge to the right one.
        const QPointF half(std::cos(gradient.angle) * w / 2, std::sin(gradient.angle) * h / 2);
        linear = QLinearGradient(QPointF(w / 2, h / 2) - half, QPointF(w / 2, h / 2) + half);
        g = &linear;
    }
    for (const auto &[at, colour] : gradient.stops)
        g->setColorAt(at, colour);
    painter.fillRect(image.rect(), *g);
    return image;
}

QString fnRandomWord(TRandom &random)
{
    static const QString letters = QStringLiteral("абвгдеёжзийклмнопрстуфхцчшщыьэюяabcdefghijklmnopqrstuvwxyz");
    QString word;
    const int length = fnPick(random, 2, 9);
    for (int i = 0; i < length; ++i)
        word.append(letters.at(fnPick(random, 0, int(letters.size()) - 1)));
    return word;
}

QImage fnTextScene(QSize size, unsigned seed)
{
    TRandom random(seed);
    // One scene in four is light on dark. The brightness ranges of paper and ink do not overlap in
    // either case (at most 0.3 against at least 0.8, or at least 0.8 against at most 0.4), so the
    // text stays visible.
    const bool dark = fnPick(random, 0, 3) == 0;
    const QColor paper = QColor::fromHsvF(float(fnUniform(random, 0, 1)), float(fnUniform(random, 0, 0.3)),
                                          float(dark ? fnUniform(random, 0.05, 0.3) : fnUniform(random, 0.8, 1)));
    const QColor ink = QColor::fromHsvF(float(fnUniform(random, 0, 1)), float(fnUniform(random, 0, 0.9)),
                                        float(dark ? fnUniform(random, 0.8, 1) : fnUniform(random, 0, 0.4)));
    QImage scene = fnBlank(size, paper);
    QPainter painter(&scene);
    painter.setPen(ink);
    QFont font;
    font.setPixelSize(fnPick(random, 9, 26));
    font.setBold(fnPick(random, 0, 1) == 1);
    painter.setFont(font);
    const int lineHeight = int(font.pixelSize() * fnUniform(random, 1.1, 1.8));
    const int top = fnPick(random, 0, size.height() / 3);
    const int bottom = size.height() - fnPick(random, 0, size.height() / 3);
    // drawText takes the baseline, hence the start one font size below the top margin. The line
    // height is at least 9 pixels (9 * 1.1, cut to a whole number), so the loop advances.
    for (int y = top + font.pixelSize(); y < bottom; y += lineHeight) {
        int x = fnPick(random, 0, size.width() / 8);
        const int end = size.width() - fnPick(random, 0, size.width() / 4);
        // Only a word's start is held to `end`; the word itself may run past it, which leaves the
        // right margin ragged.
        while (x < end) {
            const QString word = fnRandomWord(random);
            painter.drawText(x, y, word);
            x += painter.fontMetrics().horizontalAdvance(word + QLatin1Char(' '));
        }
    }
    return scene;
}

QImage fnLineScene(QSize size, unsigned seed)
{
    TRandom random(seed);
    QImage scene = fnBlank(size, QColor::fromHsvF(float(fnUniform(random, 0, 1)), float(fnUniform(random, 0, 0.15)),
                                                  float(fnUniform(random, 0.85, 1))));
    QPainter painter(&scene);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor ink = QColor::fromHsvF(float(fnUniform(random, 0, 1)), float(fnUniform(random, 0, 1)),
                                        float(fnUniform(random, 0, 0.5)));
    painter.setPen(QPen(ink, fnUniform(random, 1, 3.5)));
    const double w = size.width();
    const double h = size.height();
    const auto point = [&] { return QPointF(fnUniform(random, 0, w), fnUniform(random, 0, h)); };
    // The style comes from the seed itself and not from a draw, so a given seed keeps its style
    // however the draws above change.
    switch (seed % 3) {
    case 0: { // curves
        for (int i = fnPick(random, 4, 9); i > 0; --i) {
            QPainterPath path(point());
            path.cubicTo(point(), point(), point());
            painter.drawPath(path);
        }
        break;
    }
    case 1: { // outlines of shapes
        for (int i = fnPick(random, 5, 14); i > 0; --i) {
            const QPointF at = point();
            const QSizeF extent(fnUniform(random, 8, h / 2), fnUniform(random, 8, h / 2));
            if (fnPick(random, 0, 1) == 0)
                painter.drawEllipse(QRectF(at, extent));
            else
                painter.drawRect(QRectF(at, extent));
        }
        break;
    }
    default: { // a chart: a grid, axes and a random walk
        // The grid has a thin pen of its own; restoring the painter brings back the ink pen for
        // the walk.
        painter.save();
        painter.setPen(QPen(ink.lighter(250), 1));
        const double step = fnUniform(random, 12, 30);
        for (double x = 0; x < w; x += step)
            painter.drawLine(QPointF(x, 0), QPointF(x, h));
        for (double y = 0; y < h; y += step)
            painter.drawLine(QPointF(0, y), QPointF(w, y));
        painter.restore();
        QPainterPath walk(QPointF(0, h / 2));
        double y = h / 2;
        for (double x = 0; x < w; x += fnUniform(random, 3, 9)) {
            // Each step moves by up to an eighth of the height, and the clamp keeps the walk
            // inside the picture.
            y = std::clamp(y + fnUniform(random, -h / 8, h / 8), 0.0, h);
            walk.lineTo(x, y);
        }
        painter.drawPath(walk);
        break;
    }
    }
    return scene;
}

// Quality runs from 0 to 100; -1 leaves the choice to the format's writer.
QByteArray fnEncoded(const QImage &image, const char *format, int quality)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

// Sides are rounded separately and never fall below 8 pixels: 140 by 78 scaled by 0.25 gives 35 by
// 20.
QImage fnScaled(const QImage &image, double by)
{
    const QSize size(std::max(8, int(std::lround(image.width() * by))),
                     std::max(8, int(std::lround(image.height() * by))));
    return image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// Cuts the given fractions of the width and height off the left, top, right and bottom.
QImage fnCropped(const QImage &image, double left, double top, double right, double bottom)
{
    // Each cut is rounded down to whole pixels, so 0.05 of 150 removes 7. Opposite fractions must
    // add up to less than 1 for anything to remain.
    const int x0 = int(image.width() * left);
    const int y0 = int(image.height() * top);
    const int x1 = image.width() - int(image.width() * right);
    const int y1 = image.height() - int(image.height() * bottom);
    return image.copy(x0, y0, x1 - x0, y1 - y0);
}

QImage fnBrightened(QImage image, int by)
{
    QPainter painter(&image);
    // Plus adds to each channel and stops at 255, so 250 raised by 20 becomes 255 and highlights
    // lose detail for good.
    painter.setCompositionMode(QPainter::CompositionMode_Plus);
    painter.fillRect(image.rect(), QColor(by, by, by));
    return image;
}

// The frame goes around the picture and covers none of it: 200 by 150 with a width of 3 becomes
// 206 by 156.
QImage fnFramed(const QImage &image, int width, QColor colour)
{
    QImage framed = fnBlank(image.size() + QSize(2 * width, 2 * width), colour);
    QPainter painter(&framed);
    painter.drawImage(width, width, image);
    return framed;
}

} // namespace

// Each base yields its own file, eight near duplicates and two or three different pictures. Four
// bases, one of each kind, give 4 + 32 + 10 = 46 samples showing 14 originals. Pairs always join a
// base to one of its derived files; derived files are not paired with each other.
TLookSet fnMakeLookSet(int bases, unsigned seed)
{
    TLookSet set;
    set.bases = bases;
    TRandom random(seed);
    // The next free identity number. A base and its copies share one number, while every lookalike
    // takes a new one.
    int originals = 0;
    const auto addSample = [&](QByteArray file, int original, QString how) {
        set.samples.push_back({std::move(file), original, std::move(how)});
        return int(set.samples.size()) - 1;
    };
    const auto jpeg = [&](const QImage &image, int from, int to) {
        return fnEncoded(image, "JPEG", fnPick(random, from, to));
    };
    // A similar picture as a service serves it.
    const auto addDifferent = [&](int base, const QImage &image, const QString &how) {
        // Lookalikes are rescaled and recompressed too, so that size and JPEG traces alone do not
        // tell them from true copies.
        const int b = addSample(jpeg(fnScaled(image, fnUniform(random, 0.8, 1.2)), 70, 95), originals++, how);
        set.different.push_back({base, b});
    };
    static const QSize shapes[] = {{4, 3}, {3, 4}, {1, 1}, {16, 9}, {3, 2}, {2, 3}};
    for (int i = 0; i < bases; ++i) {
        const QSize shape = shapes[fnPick(random, 0, 5)];
        const int width = fnPick(random, 140, 220);
        const QSize size(width, std::max(8, width * shape.height() / shape.width()));
        const QSize sceneSize(int(width * kSceneWidth), size.height());
        // For a width of 200 the scene is 280 wide and the shift 40: the base covers columns 40 to
        // 239, its neighbours start at 0 and 80, and each shares 160 columns with it.
        const int shift = width / 5;
        const unsigned pictureSeed = unsigned(random());
        // The kinds take turns, so any four bases in a row cover all of them.
        const int kind = i % 4;
        const QString name = QStringLiteral("base %1 (%2)")
                                 .arg(i)
                                 .arg(QStringList{QStringLiteral("noise"), QStringLiteral("gradient"),
                                                  QStringLiteral("text"), QStringLiteral("lines")}[kind]);
        // Which of these three is filled depends on the kind; they outlive the drawing of the base
        // because the lookalikes at the end of the loop are made from them.
        QImage scene;
        TGradient gradient;
        int cells = 0;
        if (kind == 0) {
            cells = fnPick(random, 3, 6);
            scene = fnNoiseScene(sceneSize, pictureSeed, cells);
        } else if (kind == 1) {
            TRandom gradientRandom(pictureSeed);
            gradient = fnRandomGradient(gradientRandom);
        } else if (kind == 2) {
            scene = fnTextScene(sceneSize, pictureSeed);
        } else {
            scene = fnLineScene(sceneSize, pictureSeed);
        }
        const QImage picture =
            kind == 1 ? fnGradientPicture(size, gradient) : scene.copy(QRect(QPoint(shift, 0), size));

        const int original = originals++;
        const int base = addSample(jpeg(picture, 85, 95), original, name);
        // Copies are made from the unencoded picture and not from the base's JPEG, so their
        // compression losses are independent of the base's.
        const auto addCopy = [&](QByteArray file, const QString &how) {
            set.nearDuplicates.push_back(
                {base, addSample(std::move(file), original, name + QStringLiteral(", ") + how)});
        };
        {
            const QImage small = fnScaled(picture, fnUniform(random, 0.25, 0.6));
            addCopy(jpeg(small, 40, 95), QStringLiteral("smaller, JPEG"));
        }
        {
            const QImage large = fnScaled(picture, fnUniform(random, 1.2, 2));
            addCopy(fnEncoded(large, "PNG", -1), QStringLiteral("larger, PNG"));
        }
        {
            const QImage scaled = fnScaled(picture, fnUniform(random, 0.5, 1.5));
            addCopy(fnEncoded(scaled, "WEBP", fnPick(random, 50, 90)), QStringLiteral("rescaled, WebP"));
        }
        {
            double sides[4] = {0, 0, 0, 0};
            // Only one of left, top, right and bottom is cut, by 2 to 10 percent; the other three
            // stay at zero.
            sides[fnPick(random, 0, 3)] = fnUniform(random, 0.02, 0.1);
            const QImage cropped = fnCropped(picture, sides[0], sides[1], sides[2], sides[3]);
            addCopy(jpeg(cropped, 60, 95), QStringLiteral("cropped on one side, JPEG"));
        }
        {
            const QImage cropped = fnScaled(fnCropped(picture, fnUniform(random, 0, 0.05), fnUniform(random, 0, 0.05),
                                                      fnUniform(random, 0, 0.05), fnUniform(random, 0, 0.05)),
                                            fnUniform(random, 0.6, 1));
            addCopy(fnEncoded(cropped, "WEBP", fnPick(random, 50, 90)), QStringLiteral("cropped around, WebP"));
        }
        {
            const QImage brighter = fnBrightened(picture, fnPick(random, 10, 30));
            addCopy(jpeg(brighter, 60, 95), QStringLiteral("brightened, JPEG"));
        }
        {
            static const QColor frames[] = {Qt::white, Qt::black, Qt::gray};
            const QImage framed = fnFramed(picture, fnPick(random, 1, 3), frames[fnPick(random, 0, 2)]);
            addCopy(jpeg(framed, 70, 95), QStringLiteral("framed, JPEG"));
        }
        {
            double sides[4] = {0, 0, 0, 0};
            sides[fnPick(random, 0, 3)] = fnUniform(random, 0, 0.06);
            // Read from the inside out: crop, shrink, brighten, frame. The frame comes last so
            // that it stays exactly one pixel wide and pure white before encoding.
            const QImage all =
                fnFramed(fnBrightened(fnScaled(fnCropped(picture, sides[0], sides[1], sides[2], sides[3]),
                                               fnUniform(random, 0.3, 0.8)),
                                      fnPick(random, 5, 20)),
                         1, Qt::white);
            addCopy(jpeg(all, 40, 60), QStringLiteral("cropped, smaller, brightened, framed, JPEG 40-60"));
        }

        switch (kind) {
        case 0:
            addDifferent(base, scene.copy(QRect(QPoint(0, 0), size)), name + QStringLiteral(", shifted a fifth"));
            addDifferent(base, fnNoiseScene(sceneSize, pictureSeed, cells * 2).copy(QRect(QPoint(shift, 0), size)),
                         name + QStringLiteral(", finer detail"));
            addDifferent(base, fnNoiseScene(sceneSize, pictureSeed, cells + 1).copy(QRect(QPoint(shift, 0), size)),
                         name + QStringLiteral(", slightly finer detail"));
            break;
        case 1:
            // Quarter turns only, as a full turn would give the base's own colours again.
            for (const double turn : {0.25, 0.5, 0.75})
                addDifferent(base, fnGradientPicture(size, fnOtherColour(gradient, turn)),
                             name + QStringLiteral(", hue turned by %1").arg(turn));
            break;
        // Text and line scenes share this case: cutting from column 0 moves the content to the
        // right, cutting from twice the shift moves it to the left.
        default:
            addDifferent(base, scene.copy(QRect(QPoint(0, 0), size)), name + QStringLiteral(", shifted a fifth right"));
            addDifferent(base, scene.copy(QRect(QPoint(2 * shift, 0), size)),
                         name + QStringLiteral(", shifted a fifth left"));
            break;
        }
    }
    return set;
}
