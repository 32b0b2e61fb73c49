/*
 * Shows web pages in a Qt WebEngine view that fills the widget without margins. The constructor
 * chains profile, page and view, and navigate() hands an address to the page, returning before it
 * has loaded.
 */
#include "platform/WebBrowser.h"

#include "platform/Errors.h"

#include <QVBoxLayout>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

TWebBrowser::TWebBrowser(QWidget *parent) : QWidget(parent)
{
    // Made without a storage name, the profile keeps cookies and cache in memory only.
    m_profile = new QWebEngineProfile(this);
    m_page = new QWebEnginePage(m_profile, this);
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
}

TWebBrowser::~TWebBrowser() = default;

void TWebBrowser::navigate(const QString &url) { m_page->load(QUrl(url)); }
int TWebBrowser::imageCount() { return 0; }
QByteArray TWebBrowser::imageSrc(int) { return {}; }
int TWebBrowser::linkCount() { return 0; }
QByteArray TWebBrowser::linkHref(int) { return {}; }
QVariant TWebBrowser::evaluate(const QString &) { return {}; }
