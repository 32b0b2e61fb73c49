#pragma once
#include <QUrl>
#include <QWidget>

class QWebEngineProfile;
class QWebEnginePage;
class QWebEngineView;

// A window of its own showing a site's page to the user (a captcha, a consent question),
// on the hidden browser's store: what the answer sets counts for the next search. Pop-ups,
// downloads and permission questions stay refused; closing it ends its page.
class TPageWindow : public QWidget
{
    Q_OBJECT
public:
    TPageWindow(QWebEngineProfile *profile, const QUrl &url, QWidget *parent = nullptr);
    ~TPageWindow() override;

    QWebEnginePage *page() const { return m_page; }

private:
    QWebEngineView *m_view = nullptr;
    QWebEnginePage *m_page = nullptr;
};
