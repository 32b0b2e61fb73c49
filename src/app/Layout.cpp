#include "app/unLumora.h"

#include "controls/SwitchLed.h"
#include "platform/DrawGrid.h"
#include "platform/ErrorReport.h"
#include "platform/Gauge.h"
#include "platform/HttpClient.h"
#include "platform/ImageList.h"
#include "platform/Panel.h"
#include "platform/SaveDialog.h"
#include "platform/SpeedButton.h"
#include "platform/SpinEdit.h"
#include "platform/StatusBar.h"
#include "platform/WebBrowser.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>

namespace {
constexpr int kPanelHeight = 65;
constexpr int kStatusHeight = 22;
} // namespace

void TfmLumora::prBuildLayout()
{
    setWindowTitle(QStringLiteral("Lumora"));
    resize(512, 488);
    setMinimumSize(512, 488);

    wbWebBrowser = new TWebBrowser(this);
    wbWebBrowser->setObjectName(QStringLiteral("wbWebBrowser"));

    pnKeys = new TPanel(this);
    pnKeys->setObjectName(QStringLiteral("pnKeys"));

    sbSearch = new TSpeedButton(pnKeys);
    sbSearch->setObjectName(QStringLiteral("sbSearch"));
    sbSearch->setText(QStringLiteral("Поиск"));
    sbSearch->setGeometry(429, 8, 73, 22);

    sbAbout = new TSpeedButton(pnKeys);
    sbAbout->setObjectName(QStringLiteral("sbAbout"));
    sbAbout->setText(QStringLiteral("О программе"));
    sbAbout->setGeometry(397, 32, 105, 25);

    slLamp = new TSwitchLed(pnKeys);
    slLamp->setObjectName(QStringLiteral("slLamp"));
    slLamp->move(8, 36);

    cbKeys = new QComboBox(pnKeys);
    cbKeys->setObjectName(QStringLiteral("cbKeys"));
    cbKeys->setEditable(true);
    // Items are looked up exactly; no completion may change what the user typed.
    cbKeys->setCompleter(nullptr);
    cbKeys->setInsertPolicy(QComboBox::NoInsert);
    cbKeys->setGeometry(48, 8, 372, 21);

    cbSite = new QComboBox(pnKeys);
    cbSite->setObjectName(QStringLiteral("cbSite"));
    cbSite->addItems({QStringLiteral("Яндекс"), QStringLiteral("Google"), QStringLiteral("Апорт")});
    cbSite->setCurrentIndex(0);
    cbSite->setGeometry(56, 32, 81, 21);

    seMax = new TSpinEdit(pnKeys);
    seMax->setObjectName(QStringLiteral("seMax"));
    seMax->setRange(1, 999);
    seMax->setValue(1);
    seMax->setGeometry(336, 32, 57, 21);

    dgPictures = new TDrawGrid(this);
    dgPictures->setObjectName(QStringLiteral("dgPictures"));
    dgPictures->setDefaultColWidth(80);
    dgPictures->setDefaultRowHeight(80);

    sbStatus = new TStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setPanelCount(2);
    sbStatus->setPanelWidth(0, 140);
    sbStatus->setPanelWidth(1, 200);

    sgWait = new TGauge(sbStatus);
    sgWait->setObjectName(QStringLiteral("sgWait"));
    sgWait->setGeometry(140, 0, 353, 22);
    sgWait->hide();

    ilButtons = new TImageList;
    sbSearch->setImages(ilButtons);
    sbSearch->setImageIndex(0);
    sbAbout->setImages(ilButtons);
    sbAbout->setImageIndex(2);

    sdSaveDialog = new TSaveDialog;
    sdSaveDialog->title = QStringLiteral("Файл для сохранения картинки");

    pmPictures = new QMenu(this);
    pmPictures->setObjectName(QStringLiteral("pmPictures"));
    opSavePic = pmPictures->addAction(QStringLiteral("Сохранить картинку из таблицы..."));
    opSaveSrc = pmPictures->addAction(QStringLiteral("Сохранить исходную картинку с сайта..."));
    opURLToClipboard = pmPictures->addAction(QStringLiteral("Адрес исходной картинки в буфер обмена"));
    opOpenURLToBrowser = pmPictures->addAction(QStringLiteral("Открыть в броузере"));
    dgPictures->setPopupMenu(pmPictures);

    IdHTTP = new THttpClient;

    pmToClipbard = new QMenu(this);
    pmToClipbard->setObjectName(QStringLiteral("pmToClipbard"));
    opToClipboard = pmToClipbard->addAction(QStringLiteral("Адрес в буфер обмена"));
    opOpenInBrowser = pmToClipbard->addAction(QStringLiteral("Открыть в броузере"));

    setTabOrder(cbKeys, cbSite);
    setTabOrder(cbSite, seMax);
    setTabOrder(seMax, dgPictures);

    // Event bindings.
    wbWebBrowser->OnDownloadBegin = [this] { prRunGuarded([this] { wbWebBrowserDownloadBegin(); }); };
    wbWebBrowser->OnProgressChange = [this](int p, int m) { prRunGuarded([&] { wbWebBrowserProgressChange(p, m); }); };
    connect(sbSearch, &QAbstractButton::clicked, this, [this] { prRunGuarded([this] { sbSearchClick(); }); });
    connect(sbAbout, &QAbstractButton::clicked, this, [this] { prRunGuarded([this] { sbAboutClick(); }); });
    connect(cbSite, &QComboBox::activated, this, [this] { prRunGuarded([this] { cbSiteSelect(); }); });
    dgPictures->OnContextPopup = [this](QPoint pos, bool &handled) { dgPicturesContextPopup(pos, handled); };
    dgPictures->OnDblClick = [this] { prRunGuarded([this] { dgPicturesDblClick(); }); };
    prAttachCellPainter(true);
    dgPictures->OnKeyDown = [this](int &key, Qt::KeyboardModifiers shift) {
        prRunGuarded([&] { dgPicturesKeyDown(key, shift); });
    };
    prAttachSelectHandler(true);
    connect(opSavePic, &QAction::triggered, this, [this] { prRunGuarded([this] { opSavePicClick(); }); });
    connect(opSaveSrc, &QAction::triggered, this, [this] { prRunGuarded([this] { opSaveSrcClick(); }); });
    for (QAction *a : {opURLToClipboard, opToClipboard})
        connect(a, &QAction::triggered, this, [this] { prRunGuarded([this] { opToClipboardClick(); }); });
    for (QAction *a : {opOpenURLToBrowser, opOpenInBrowser})
        connect(a, &QAction::triggered, this, [this] { prRunGuarded([this] { opOpenInBrowserClick(); }); });

    prArrangeClient();
}

void TfmLumora::prArrangeClient()
{
    const int w = width();
    const int h = height();
    pnKeys->setGeometry(0, 0, w, kPanelHeight);
    sbStatus->setGeometry(0, h - kStatusHeight, w, kStatusHeight);
    const QRect middle(0, kPanelHeight, w, h - kPanelHeight - kStatusHeight);
    wbWebBrowser->setGeometry(middle);
    dgPictures->setGeometry(middle);
    dgPictures->raise();
    sbSearch->move(w - 10 - sbSearch->width(), sbSearch->y());
    sbAbout->move(w - 10 - sbAbout->width(), sbAbout->y());
    cbKeys->resize(w - 140, cbKeys->height());
}
