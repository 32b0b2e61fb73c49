/*
 * Shows one address in a separate top-level window with its own web page on the profile it is
 * given. The constructor connects the refusals for bad certificates and permission requests before
 * it starts loading; the destructor takes the page off the view and deletes it first.
 */
#include "platform/ui/PageWindow.h"

#include <QVBoxLayout>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>

namespace
{

class TShownPage : public QWebEnginePage
{
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    // A null page tells the engine to open no window for pop-ups and links that ask for one.
    QWebEnginePage *createWindow(WebWindowType) override { return nullptr; }
};

} // namespace

TPageWindow::TPageWindow(QWebEngineProfile *profile, const QUrl &url, QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("PageWindow"));
    // Closing deletes the object, so it must be created with new, and holders of a pointer must
    // expect it to vanish.
    setAttribute(Qt::WA_DeleteOnClose);
    // The address is the site's: plain text in the title, as a title always is.
    setWindowTitle(QStringLiteral("Страница сайта — ") + url.host());
    m_page = new TShownPage(profile, this);
    connect(m_page, &QWebEnginePage::certificateError, this,
            [](QWebEngineCertificateError error) { error.rejectCertificate(); });
    connect(m_page, &QWebEnginePage::featurePermissionRequested, this,
            [this](const QUrl &origin, QWebEnginePage::Feature feature) {
                m_page->setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
            });
    m_view = new QWebEngineView(this);
    m_view->setPage(m_page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_view);
    resize(900, 700);
    m_page->load(url);
}

TPageWindow::~TPageWindow()
{
    // The page goes before its view and never outlives its profile.
    m_view->setPage(nullptr);
    delete m_page;
    m_page = nullptr;
}
