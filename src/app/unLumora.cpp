#include "app/unLumora.h"

#include "app/SwitchLed.h"
#include "app/unAbout.h"
#include "platform/io/SettingsFile.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/FramePacer.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/WebBrowser.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNetworkCookie>
#include <QPointer>
#include <QScreen>

TfmLumora::TfmLumora(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("fmLumora"));
    OnQuit = [] { QCoreApplication::quit(); };
    m_framePacer = new TFramePacer(this);
    prBuildLayout();
    // The search lives in the session; the window paints what it says.
    m_searchPage = std::make_unique<TBrowserPage>(*wbWebBrowser);
    m_session = std::make_unique<TSearchSession>(*m_searchPage, m_fetcher);
    connect(m_session.get(), &TSearchSession::phaseChanged, this, &TfmLumora::prPagePhase);
    connect(m_session.get(), &TSearchSession::waiting, this, &TfmLumora::prSearchWaits);
    connect(m_session.get(), qOverload<int>(&TSearchSession::pictureAdded), this, &TfmLumora::prPictureAdded);
    connect(m_session.get(), &TSearchSession::regrouped, this, &TfmLumora::prRegrouped);
    connect(m_session.get(), &TSearchSession::ended, this, &TfmLumora::prSearchEnded);
    connect(m_session.get(), &TSearchSession::sourceChecked, this,
            [this](int picture) { prRunGuarded([&] { prSourceChecked(picture); }); });
    // A new list, or one joined anew, is in the order found until its checks come.
    connect(m_session.get(), qOverload<int>(&TSearchSession::pictureAdded), this, [this](int index) {
        if (index == 0)
            prOrderCells();
    });
    connect(m_session.get(), &TSearchSession::regrouped, this, [this] { prOrderCells(); });
    m_session->OnCheckQueue = [this](TSourceCheck &check) { check.setCookies(IdHTTP.cookies()); };
    // Several services go side by side, each over a browser of its own.
    m_session->OnMakePlace = [this] { return prMakeServicePlace(); };
    // The Фильтры menu offers the check's filters once the session can say for which sites.
    prUpdateFilters();
    prBindPreview();
    prAddSelectionCommands();
    prCreateKeysMenu();
    prApplySkin();
    // Key preview and the mouse-activation rule both need to see events before the
    // control they are meant for.
    qApp->installEventFilter(this);
    prRunGuarded([this] { FormCreate(); });
}

TfmLumora::~TfmLumora()
{
    qApp->removeEventFilter(this);
    // It uses the client and the cache, which go before the window's children do.
    delete fmPreview;
    fmPreview = nullptr;
    FormDestroy();
    prDropServicePlaces();
}

void TfmLumora::prEnableBusyControls(bool enable, bool searchButton)
{
    if (searchButton)
        sbSearch->setEnabled(enable);
    for (QWidget *control : std::initializer_list<QWidget *>{cbKeys, cbSite, seMax, sbAbout})
        control->setEnabled(enable);
    // The table only ever comes back with pictures in it.
    dgPictures->setEnabled(enable && !lsPictures().empty());
}

void TfmLumora::FormCreate()
{
    ifSettings = std::make_unique<TIniFile>(fnSettingsLocation(QCoreApplication::applicationFilePath()));
    prLoadSites(TSiteCatalog::folders());
    prReadSettings();
    // A web profile's thumbnails and sources go out with the cookies its pages set.
    wbWebBrowser->OnCookieAdded = [this](const QNetworkCookie &cookie) {
        if (m_session->policy().web) {
            IdHTTP.addCookie(cookie);
            m_fetcher.addCookie(cookie);
            // The pages of the other services share the store, and their fetchers the cookies.
            for (const std::shared_ptr<TServicePlace> &place : m_servicePlaces)
                prAddCookieTo(*place, cookie);
        }
    };
    m_state.setSaveMode(TSaveMode::Undecided);
    slLamp->setLedState(TLedState::LedDisabled);
    prSetTextAll();
}

void TfmLumora::FormClose()
{
    m_session->cancelCheck();
    prWriteSettings();
    prAttachCellPainter(false);
}

void TfmLumora::FormDestroy()
{
    ifSettings.reset();
    m_session->pictures().clear();
}

void TfmLumora::FormKeyDown(int &key, Qt::KeyboardModifiers)
{
    if (key != Qt::Key_Escape)
        return;
    // It reaches the disabled window.
    if (m_saver.downloading()) {
        m_saver.cancel();
        return;
    }
    if (m_state.busy()) {
        prRequestStop();
        return;
    }
    // A selection goes first; only then does Esc ask to quit.
    if (!dgPictures->marks().empty()) {
        dgPictures->clearMarks();
        key = 0;
        return;
    }
    if (fnConfirm(this, QStringLiteral("Завершить работу программы?")))
        close();
}

void TfmLumora::sbAboutClick()
{
    QPointer<TfmAbout> window = new TfmAbout(this);
    // Over the main window, on its screen, wherever the window was put.
    prPlaceOver(window, this);
    window->exec();
    delete window;
}

void TfmLumora::prRequestQuit()
{
    // What a search's stack holds unwinds first: the program ends at its end.
    if (m_state.busy())
        m_state.requestQuit();
    else
        OnQuit();
}

void TfmLumora::prQuitIfRequested()
{
    if (m_state.quitRequested() && !m_state.busy()) {
        m_state.clearQuitRequest();
        OnQuit();
    }
}

void TfmLumora::closeEvent(QCloseEvent *event)
{
    // The window is never hidden by a close: it stays until the program ends.
    event->ignore();
    // The download that has the window disabled goes first.
    m_saver.cancel();
    bool closed = false;
    prRunGuarded([&] {
        FormClose();
        closed = true;
    });
    // The report has said why the settings could not be written; the user may try again
    // (the default) or close all the same.
    if (!closed) {
        if (!fnConfirm(this, QStringLiteral("Закрыть программу без сохранения настроек?"), false))
            return;
        prAttachCellPainter(false);
    }
    // A run ends at its next stop test rather than by its own rules.
    if (m_state.busy())
        prRequestStop();
    prRequestQuit();
}

void TfmLumora::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    prRunGuarded([this] {
        prArrangeClient();
        FormResize();
    });
}

bool TfmLumora::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (!widget || widget->window() != this)
        return QWidget::eventFilter(watched, event);

    switch (event->type()) {
    case QEvent::KeyPress: {
        // The filter sees the event once for every widget it travels up through; act on
        // its first delivery only.
        QWidget *first = focusWidget() ? focusWidget() : this;
        if (widget != first)
            break;
        auto *keyEvent = static_cast<QKeyEvent *>(event);
        int key = keyEvent->key();
        prRunGuarded([&] { FormKeyDown(key, keyEvent->modifiers()); });
        if (key != 0 && widget == cbKeys)
            prRunGuarded([&] { cbKeysKeyDown(key, keyEvent->modifiers()); });
        if (key != 0 && widget == seMax)
            prRunGuarded([&] { seMaxKeyDown(key, keyEvent->modifiers()); });
        if (key == 0)
            return true;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        auto *mouse = static_cast<QMouseEvent *>(event);
        if (widget == sbSearch && mouse->button() == Qt::LeftButton)
            m_pressedOnStop = m_state.busy();
        m_eatRightButton = false;
        // A right-button press on the inactive window neither activates it nor reaches
        // the control under the pointer.
        if (mouse->button() == Qt::RightButton && !isActiveWindow()) {
            m_eatRightButton = true;
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        if (m_eatRightButton && static_cast<QMouseEvent *>(event)->button() == Qt::RightButton)
            return true;
        // A press on the stop button whose release comes after the run is no click on
        // "Поиск": it would start a new search.
        if (widget == sbSearch && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            if (m_pressedOnStop && !m_state.busy())
                sbSearch->setDown(false);
            m_pressedOnStop = false;
        }
        break;
    case QEvent::ContextMenu:
        if (m_eatRightButton && static_cast<QContextMenuEvent *>(event)->reason() == QContextMenuEvent::Mouse) {
            m_eatRightButton = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
