#pragma once
#include <QByteArray>
#include <QList>

// One form for the addresses of the same source file as different services write them,
// so that the same file found twice is one picture: the scheme and host in lower case, no
// default port, no fragment, dot segments resolved, percent-encoding in one form (the
// characters that need none decoded, the rest in upper-case hex) and no tracking
// parameters. Anything that is not an absolute address stays as it is.

// Names of query parameters that say where a visitor came from, never which file; a name
// ending in "*" stands for every name it begins. Compared without regard to case.
QList<QByteArray> fnCommonTrackingParameters();

QByteArray fnNormalSourceAddress(const QByteArray &address, const QList<QByteArray> &trackingParameters);
