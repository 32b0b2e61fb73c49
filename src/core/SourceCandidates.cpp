/*
 * Judges the download candidates of a picture and ranks them. The first bytes of an answer, its
 * length headers and the redirect flag go through fnJudgeSourceHead, which gives a verdict per
 * candidate. fnChosenSource and fnSourceTryOrder then read those verdicts by position, so a result
 * must sit at the same index as its candidate. Nothing here does network work or keeps state
 * between calls.
 */
#include "core/SourceCandidates.h"

#include <algorithm>
#include <numeric>

int fnChosenSource(const TSourceCheckResults &checks)
{
    for (qsizetype i = 0; i < checks.size(); ++i) {
        if (checks[i].passed())
            return int(i);
    }
    return -1;
}

QList<int> fnSourceTryOrder(int candidates, const TSourceCheckResults &checks)
{
    QList<int> passed, unchecked, recovering;
    for (int i = 0; i < candidates; ++i) {
        const TSourceCheckResult check = i < checks.size() ? checks[i] : TSourceCheckResult();
        if (check.passed())
            passed.append(i);
        else if (check.state == TSourceState::Unchecked)
            unchecked.append(i);
        else if (check.mayRecover)
            recovering.append(i);
    }
    return passed + unchecked + recovering;
}

QString fnSourceFileExtension(const TSourceCheckResult &check, const QString &fallback)
{
    const QString ext = fnPictureTypeExt(check.type);
    return ext.isEmpty() ? fallback : ext;
}

qint64 fnContentRangeTotal(const QByteArray &contentRange)
{
    const qsizetype slash = contentRange.lastIndexOf('/');
    if (slash < 0)
        return -1;
    bool ok = false;
    const qint64 total = contentRange.mid(slash + 1).trimmed().toLongLong(&ok);
    return ok && total >= 0 ? total : -1;
}

TSourceCheckResult fnJudgeSourceHead(const TSourceCandidate &candidate, const QByteArray &head,
                                     const QByteArray &contentRange, qint64 contentLength, bool redirected)
{
    TSourceCheckResult r;
    // Where a range is given, Content-Length covers only the part sent, so it is not used even
    // when the range's total is unknown.
    r.length = contentRange.isEmpty() ? contentLength : fnContentRangeTotal(contentRange);
    const TSniffedPicture sniffed = fnSniffPicture(head);
    r.type = sniffed.type;
    r.size = sniffed.size;
    // Dead until proved otherwise: the early returns below only add a reason.
    r.state = TSourceState::Dead;
    if (!sniffed.isPicture()) {
        r.reason = head.isEmpty() ? QStringLiteral("пустой ответ") : fnPictureTypeName(TPictureType::None);
        return r;
    }
    const QSize &said = candidate.announced;
    // With either size missing there is nothing to compare, so a recognised picture passes even
    // after a redirect.
    if (said.isEmpty() || r.size.isEmpty()) {
        r.state = TSourceState::Passed;
        return r;
    }
    // A host that sends a picture of its own for a gone one moves the request to it; a move
    // of the same picture keeps its size, give or take a service's rounding.
    const auto near = [](int real, int announced) { return qAbs(real - announced) * 10 <= announced; };
    const QSize real = r.size;
    // An announced side of 1000 accepts 900 to 1100; the second pair allows for swapped sides.
    const bool same = (near(real.width(), said.width()) && near(real.height(), said.height())) ||
                      (near(real.height(), said.width()) && near(real.width(), said.height()));
    if (redirected && !same) {
        r.reason = QStringLiteral("переадресация на заглушку");
        return r;
    }
    // By area, so that a picture turned by its EXIF tag still matches its announced size.
    if (qint64(real.width()) * real.height() * 2 < qint64(said.width()) * said.height()) {
        // For an announced 1000 × 800, a real 600 × 600 ends here (720000 < 800000); exactly half
        // the area still passes.
        r.reason = QStringLiteral("картинка меньше заявленной");
        return r;
    }
    r.state = TSourceState::Passed;
    return r;
}

std::vector<int> fnCheckedSizeOrder(const std::vector<qint64> &areas)
{
    std::vector<int> order(areas.size());
    std::iota(order.begin(), order.end(), 0);
    // Negative areas count as 0 and the sort is stable, so {0, 500, -1, 900} gives {3, 1, 0, 2}.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
        const qint64 left = std::max<qint64>(0, areas[size_t(a)]), right = std::max<qint64>(0, areas[size_t(b)]);
        return left > right;
    });
    return order;
}
