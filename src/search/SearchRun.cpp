#include "search/SearchRun.h"

#include "platform/HttpClient.h"
#include "platform/JpegImage.h"
#include "platform/WebBrowser.h"
#include "search/LinkText.h"
#include "search/SiteProfile.h"
#include "table/PictureCaption.h"

#include <QBuffer>

TSearchRun::TSearchRun(TSearchHost &host, TPictureList &pictures, TSourceList &sources)
    : m_host(host), m_pictures(pictures), m_sources(sources)
{
}

TRunEnd TSearchRun::run(const TSiteProfile &site, const QString &keys, int max)
{
    TWebBrowser &browser = m_host.browser();
    // With no site selected no address is requested: the run walks whatever the browser holds.
    if (site.isSite())
        browser.navigate(site.firstPage(keys));
    waitForPage();
    m_host.pagePhase(TPagePhase::Harvesting);
    if (!browser.hasDocument())
        return pageNotLoaded();
    int pageCounter = 1;

    const auto endOfLoop = [&] {
        TRunEnd end;
        end.kind = int(m_pictures.size()) >= max ? TRunEnd::TKind::Maximum : TRunEnd::TKind::Stopped;
        return end;
    };
    while (int(m_pictures.size()) < max && !m_host.stopRequested()) {
        TRunEnd end;
        const bool pageFlag = imagesPass(site, max, end);
        if (pageFlag)
            linksPass(site);
        if (!pageFlag)
            return m_host.stopRequested() ? endOfLoop() : end;
        if (int(m_pictures.size()) >= max || m_host.stopRequested())
            return endOfLoop();
        m_host.pagePhase(TPagePhase::Loading);
        if (site.isSite())
            browser.navigate(site.nextPage(keys, pageCounter));
        ++pageCounter;
        waitForPage();
        if (!browser.hasDocument())
            return pageNotLoaded();
        m_host.pagePhase(TPagePhase::Harvesting);
    }
    return endOfLoop();
}

TRunEnd TSearchRun::pageNotLoaded() const
{
    TRunEnd end;
    end.kind = m_host.stopRequested() ? TRunEnd::TKind::Stopped : TRunEnd::TKind::PageNotLoaded;
    return end;
}

void TSearchRun::waitForPage()
{
    while (m_host.browser().readyState() < 4) {
        m_host.waitTurn();
        if (m_host.stopRequested())
            break;
    }
}

bool TSearchRun::imagesPass(const TSiteProfile &site, int max, TRunEnd &end)
{
    TWebBrowser &browser = m_host.browser();
    bool pageFlag = false;
    const int imageCount = browser.imageCount();
    end.kind = TRunEnd::TKind::NoPictures;
    end.images = imageCount;
    for (int n = 0; n < imageCount; ++n) {
        const QByteArray address = browser.imageSrc(n);
        if (!site.isThumbnail(address))
            continue;

        // A fresh buffer per attempt: the decoder expects one whole response body.
        QByteArray data;
        bool downloaded = false;
        QString failure;
        for (int attempt = 0; attempt < kDownloadAttempts && !downloaded; ++attempt) {
            data.clear();
            QBuffer buffer(&data);
            buffer.open(QIODevice::WriteOnly);
            try {
                m_host.http().get(address, buffer);
                downloaded = true;
            } catch (const std::exception &e) {
                failure = QString::fromUtf8(e.what());
            }
        }
        if (!downloaded) {
            end.kind = TRunEnd::TKind::ThumbnailFailed;
            end.reason = failure;
            return pageFlag;
        }

        TPictureEntry entry;
        entry.bitmap = fnDecodeJpeg(data);
        data.clear();
        entry.caption = fnPictureCaption(int(m_pictures.size()) + 1, entry.bitmap.height(), entry.bitmap.width());
        m_pictures.push_back(std::move(entry));
        pageFlag = true;
        m_host.pictureAdded();
        if (int(m_pictures.size()) >= max || m_host.stopRequested())
            break;
    }
    return pageFlag;
}

void TSearchRun::linksPass(const TSiteProfile &site)
{
    TWebBrowser &browser = m_host.browser();
    const int linkCount = browser.linkCount();
    for (int m = 0; m < linkCount; ++m) {
        QByteArray decoded;
        try {
            decoded = fnDecodeHex(browser.linkHref(m));
        } catch (const std::exception &) {
            continue;
        }
        const std::optional<QByteArray> source = site.source(decoded, int(m_sources.size()));
        if (!source)
            continue;
        m_sources.append(*source);
        if (m_sources.size() == qsizetype(m_pictures.size()))
            break;
    }
}
