#pragma once
#include <QByteArray>
#include <QImage>
#include <QString>

#include <vector>

// A labelled set of thumbnails for the near-duplicate rules, made here from nothing but a
// seed: base pictures (noise fields like photographs, gradients, text, line drawings), the
// copies of each that services make (rescaled, re-encoded as JPEG, PNG or WebP, cropped,
// brightened, framed), and pictures that are similar to a base but are not it (its scene
// shifted by a fifth of its width, its gradient in another colour, its noise with another
// scale of detail).

struct TLookSample {
    QByteArray file;  // as a service would serve the thumbnail
    int original = 0; // samples of the same original are the same picture
    QString how;      // what was done to it, for the test's messages
};

struct TLookPair {
    int a = 0;
    int b = 0;
};

struct TLookSet {
    std::vector<TLookSample> samples;
    std::vector<TLookPair> nearDuplicates; // a base and one of its copies
    std::vector<TLookPair> different;      // similar but different pictures
    int bases = 0;
};

// Needs a QGuiApplication (text is drawn with the system's fonts).
TLookSet fnMakeLookSet(int bases, unsigned seed);
