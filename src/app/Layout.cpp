#include "app/unLumora.h"

#include "app/SwitchLed.h"
#include "platform/ui/DrawGrid.h"
#include "platform/ui/ErrorReport.h"
#include "platform/ui/Gauge.h"
#include "platform/ui/HintManager.h"
#include "platform/ui/MessageBar.h"
#include "platform/ui/Panel.h"
#include "platform/ui/ScreenSnap.h"
#include "platform/ui/SpeedButton.h"
#include "platform/ui/SpinEdit.h"
#include "platform/ui/StatusBar.h"
#include "platform/ui/WebBrowser.h"

#include <QComboBox>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QToolButton>

#include <algorithm>

namespace
{
// Sizes in device-independent pixels; Qt scales them on screens of other densities.
constexpr int kClientWidth = 512;
constexpr int kClientHeight = 488;
constexpr int kPanelHeight = 65;
constexpr int kStatusHeight = 22;
constexpr int kRightMargin = 10; // sbSearch and sbAbout keep this much room to the right
constexpr int kKeysWidthLess = 140;
constexpr int kEndBarMargin = 3; // around the end bar, on the window's face
// The filters' button takes this much of the keywords box's row, at its right end: the site
// box's row has no room beside the long caption of the maximum.
constexpr int kFiltersWidth = 62;
constexpr int kFiltersGap = 4;
constexpr int kSiteWidth = 81;
constexpr int kMaxLeft = 336;

const QString kSiteHint = QStringLiteral("Поисковый сайт, с помощью которого ведется поиск и загрузка картинок");

// The width a combo box needs to show a text whole, and its longest entry.
int fnWidthFor(const QComboBox *box, const QString &text)
{
    QStyleOptionComboBox option;
    option.initFrom(box);
    option.editable = box->isEditable();
    option.frame = box->hasFrame();
    const QSize contents(box->fontMetrics().horizontalAdvance(text), box->fontMetrics().height());
    return box->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, box).width();
}

int fnWidthForEntries(const QComboBox *box)
{
    int width = 0;
    for (int i = 0; i < box->count(); ++i)
        width = std::max(width, fnWidthFor(box, box->itemText(i)));
    return width;
}

// Keeps the hidden browser and everything it creates later out of the focus chain, so
// that Tab never lands in a page nobody can see.
class TNoFocusGuard : public QObject
{
public:
    // The guarded root owns the guard, so it needs no other owner and lasts as long as the tree it
    // watches.
    explicit TNoFocusGuard(QWidget *root) : QObject(root) { prGuard(root); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Qt reports a new child to its parent, so the filter sits on each widget of the tree. A
        // child is guarded as it is added and then reports its own children in turn. Objects that
        // are not widgets are passed over.
        if (event->type() == QEvent::ChildAdded) {
            if (auto *child = qobject_cast<QWidget *>(static_cast<QChildEvent *>(event)->child()))
                prGuard(child);
        }
        // The guard only watches: the event still reaches the widget.
        return QObject::eventFilter(watched, event);
    }

private:
    void prGuard(QWidget *w)
    {
        w->setFocusPolicy(Qt::NoFocus);
        // Installing the same filter again moves it rather than doubling it, so a widget that is
        // guarded twice still reports each event once.
        w->installEventFilter(this);
        // Direct children only, because the recursion reaches the deeper ones; a full search here
        // would visit them again and again.
        for (QWidget *child : w->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
            prGuard(child);
    }
};

// A caption label bound to a control: it sits on the control's parent, to its left.
QLabel *fnBindLabel(QWidget *control, const char *name, const QString &caption)
{
    // Made a child of the control's parent, so that both positions are in the same coordinates, as
    // prPlaceBoundLabel() needs.
    auto *label = new QLabel(control->parentWidget());
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setText(caption);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setBuddy(control);
    // prPlaceBoundLabel() finds the label again through this property, so the name must be the
    // same in both places.
    control->setProperty("boundLabel", QVariant::fromValue<QObject *>(label));
    return label;
}

// Right edge 4 pixels left of the control, centred on it less one pixel.
void prPlaceBoundLabel(QWidget *control)
{
    // A control without the property yields null here and is left alone.
    auto *label = qobject_cast<QLabel *>(control->property("boundLabel").value<QObject *>());
    if (!label)
        return;
    // Sized first, since the position depends on it. For a control at 48, 8 and 21 high, a label
    // of 36 x 15 goes to x = 48 - 36 - 4 = 8 and y = 8 + 3 - 1 = 10.
    label->adjustSize();
    label->move(control->x() - label->width() - 4, control->y() + (control->height() - label->height()) / 2 - 1);
}

} // namespace

void TfmLumora::prBuildLayout()
{
    setWindowTitle(QStringLiteral("Lumora"));
    // The layout's 520 x 520 outer size is a 512 x 488 client area; on X11 the frame
    // around it is the window manager's.
    resize(kClientWidth, kClientHeight);
    // The starting size is also the smallest, so the fixed distances in prArrangeClient() always
    // have room.
    setMinimumSize(kClientWidth, kClientHeight);
    // Centred, unless the settings keep a place of the window's own.
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - QPoint(kClientWidth / 2, kClientHeight / 2));

    // The order matters: the components put images on the buttons, the menus attach to the table
    // and the status bar, and the handlers connect to the menus' actions.
    prCreateControls();
    prCreateComponents();
    prCreateMenus();
    prBindEvents();
    prArrangeClient();
}

void TfmLumora::prCreateControls()
{
    wbWebBrowser = new TWebBrowser(this);
    wbWebBrowser->setObjectName(QStringLiteral("wbWebBrowser"));
    new TNoFocusGuard(wbWebBrowser);

    prCreateKeysPanel();

    dgPictures = new TDrawGrid(this);
    dgPictures->setObjectName(QStringLiteral("dgPictures"));
    dgPictures->setColCount(1);
    dgPictures->setRowCount(1);
    dgPictures->setDefaultColWidth(80);
    dgPictures->setDefaultRowHeight(80);
    prSetHint(dgPictures, QStringLiteral("Таблица найденных картинок\r"
                                         "Сохранение картинок по нажатию Enter, двойному щелчку мышью или с "
                                         "помощью контекстного меню.\r"
                                         "При нажатой клавише Ctrl сохраняется исходная картинка с сайта"));

    mbEnd = new TMessageBar(this);
    mbEnd->setObjectName(QStringLiteral("mbEnd"));

    sbStatus = new TStatusBar(this);
    sbStatus->setObjectName(QStringLiteral("sbStatus"));
    sbStatus->setPanelCount(2);
    sbStatus->setPanelWidth(0, 140);
    sbStatus->setPanelWidth(1, 200);

    sgWait = new TGauge(sbStatus);
    sgWait->setObjectName(QStringLiteral("sgWait"));
    sgWait->setGeometry(140, 0, 353, 22);
    sgWait->hide();

    setTabOrder(cbKeys, cbSite);
    setTabOrder(cbSite, seMax);
    // The spin box's text field is its focus proxy; the next stop must follow the field.
    setTabOrder(seMax, seMax->editor());
    setTabOrder(seMax->editor(), dgPictures);
}

// The keywords, the site, the maximum and the buttons, each with its caption.
void TfmLumora::prCreateKeysPanel()
{
    pnKeys = new TPanel(this);
    pnKeys->setObjectName(QStringLiteral("pnKeys"));

    sbSearch = new TSpeedButton(pnKeys);
    sbSearch->setObjectName(QStringLiteral("sbSearch"));
    sbSearch->setText(QStringLiteral("Поиск"));
    sbSearch->setGeometry(429, 8, 73, 22);
    prSetHint(sbSearch, QStringLiteral("Кнопка начала поиска и загрузки картинок"));

    sbAbout = new TSpeedButton(pnKeys);
    sbAbout->setObjectName(QStringLiteral("sbAbout"));
    sbAbout->setText(QStringLiteral("О программе"));
    sbAbout->setGeometry(397, 32, 105, 25);
    prSetHint(sbAbout, QStringLiteral("Окно сведений о программе"));

    slLamp = new TSwitchLed(pnKeys);
    slLamp->setObjectName(QStringLiteral("slLamp"));
    slLamp->move(8, 36);
    slLamp->setOnColor(TLedColor::Green);
    slLamp->setOffColor(TLedColor::Red);
    slLamp->setDisabledColor(TLedColor::Black);
    slLamp->setLedState(TLedState::LedOff);
    slLamp->setAllowChanges(true);
    prSetHint(slLamp, QStringLiteral("Индикатор хода загрузки"));

    cbKeys = new QComboBox(pnKeys);
    cbKeys->setObjectName(QStringLiteral("cbKeys"));
    cbKeys->setEditable(true);
    // Items are looked up exactly; no completion may change what the user typed.
    cbKeys->setCompleter(nullptr);
    cbKeys->setInsertPolicy(QComboBox::NoInsert);
    cbKeys->setMaxVisibleItems(kHistorySize);
    cbKeys->setGeometry(48, 8, 372, 21);
    cbKeys->setCurrentIndex(-1);
    prSetHint(cbKeys, QStringLiteral("Ключевые слова для поиска"));
    fnBindLabel(cbKeys, "lbKeys", QStringLiteral("Искать"));

    cbSite = new QComboBox(pnKeys);
    cbSite->setObjectName(QStringLiteral("cbSite"));
    cbSite->setEditable(false);
    for (const TSiteData &site : std::as_const(sites.sites))
        cbSite->addItem(site.name);
    cbSite->addItem(fnAllServicesCaption());
    cbSite->setCurrentIndex(0);
    cbSite->setGeometry(56, 32, 81, 21);
    prSetHint(cbSite, kSiteHint);
    fnBindLabel(cbSite, "lbSite", QStringLiteral("Сайт"));
    prCreateFilters();

    seMax = new TSpinEdit(pnKeys);
    seMax->setObjectName(QStringLiteral("seMax"));
    seMax->setRange(1, 999);
    seMax->setSingleStep(1);
    seMax->setMaxLength(3);
    seMax->setValue(1);
    seMax->setGeometry(336, 32, 57, 21);
    prSetHint(seMax, QStringLiteral("Максимальное количество загружаемых картинок"));
    fnBindLabel(seMax, "lbMax", QStringLiteral("Максимальное количество картинок"));
}

void TfmLumora::prCreateComponents()
{
    spSkinProvider = new TSkinProvider(this);
    spSkinProvider->setScreenSnap(true);

    // The list is filled before the buttons get its address and their indexes, so images 0 and 2
    // are there when they are chosen. The buttons point to the member itself, which has to stay in
    // place while they use it.
    for (int i = 0; i < 3; ++i)
        ilButtons.add(QPixmap(QStringLiteral(":/resources/buttons/%1.png").arg(i)));
    sbSearch->setImages(&ilButtons);
    sbSearch->setImageIndex(0);
    sbAbout->setImages(&ilButtons);
    sbAbout->setImageIndex(2);

    sdSaveDialog.title = QStringLiteral("Файл для сохранения картинки");
    // Replacing an existing file is confirmed first; Qt's dialog has no read-only box and
    // can always be resized.
    sdSaveDialog.overwritePrompt = true;

    ahAlphaHints = new THintManager(this);
    ahAlphaHints->setObjectName(QStringLiteral("ahAlphaHints"));
    ahAlphaHints->setHintPause(500);
    ahAlphaHints->setHintShortPause(200);
    ahAlphaHints->setHintHidePause(10000);
}

void TfmLumora::prCreateMenus()
{
    prCreateServiceMenu();
    pmPictures = new QMenu(this);
    pmPictures->setObjectName(QStringLiteral("pmPictures"));
    opSavePic = pmPictures->addAction(QStringLiteral("Сохранить картинку из таблицы..."));
    opSavePic->setObjectName(QStringLiteral("opSavePic"));
    opSaveSrc = pmPictures->addAction(QStringLiteral("Сохранить исходную картинку с сайта..."));
    opSaveSrc->setObjectName(QStringLiteral("opSaveSrc"));
    opURLToClipboard = pmPictures->addAction(QStringLiteral("Адрес исходной картинки в буфер обмена"));
    opURLToClipboard->setObjectName(QStringLiteral("opURLToClipboard"));
    opOpenURLToBrowser = pmPictures->addAction(QStringLiteral("Открыть в броузере"));
    opOpenURLToBrowser->setObjectName(QStringLiteral("opOpenURLToBrowser"));
    dgPictures->setPopupMenu(pmPictures);

    pmToClipbard = new QMenu(this);
    pmToClipbard->setObjectName(QStringLiteral("pmToClipbard"));
    opToClipboard = pmToClipbard->addAction(QStringLiteral("Адрес в буфер обмена"));
    opToClipboard->setObjectName(QStringLiteral("opToClipboard"));
    opOpenInBrowser = pmToClipbard->addAction(QStringLiteral("Открыть в броузере"));
    opOpenInBrowser->setObjectName(QStringLiteral("opOpenInBrowser"));
    pmPage = new QMenu(this);
    pmPage->setObjectName(QStringLiteral("pmPage"));
    opShowPage = pmPage->addAction(QStringLiteral("Показать страницу"));
    opShowPage->setObjectName(QStringLiteral("opShowPage"));
    // With pictures, what the bar's usual menu offers too.
    pmPage->addSeparator();
    pmPage->addActions({opToClipboard, opOpenInBrowser});
    // The status bar gets its menu at run time only.
    sbStatus->setPopupMenu(nullptr);
}

// Every handler runs guarded: what it throws goes to the default error report.
void TfmLumora::prBindEvents()
{
    connect(sbSearch, &QAbstractButton::clicked, this, [this] { prRunGuarded([this] { sbSearchClick(); }); });
    connect(sbAbout, &QAbstractButton::clicked, this, [this] { prRunGuarded([this] { sbAboutClick(); }); });
    connect(cbSite, &QComboBox::activated, this, [this] { prRunGuarded([this] { cbSiteSelect(); }); });
    connect(cbSite, &QComboBox::currentIndexChanged, this, [this] { prUpdateSiteHint(); });
    dgPictures->OnContextPopup = [this](QPoint pos, bool &handled) {
        prRunGuarded([&] { dgPicturesContextPopup(pos, handled); });
    };
    dgPictures->OnDblClick = [this] { prRunGuarded([this] { dgPicturesDblClick(); }); };
    prAttachCellPainter(true);
    dgPictures->OnKeyDown = [this](int &key, Qt::KeyboardModifiers shift) {
        prRunGuarded([&] { dgPicturesKeyDown(key, shift); });
    };
    prAttachSelectHandler(true);
    connect(opSavePic, &QAction::triggered, this, [this] { prRunGuarded([this] { opSavePicClick(); }); });
    connect(opSaveSrc, &QAction::triggered, this, [this] { prRunGuarded([this] { opSaveSrcClick(); }); });
    connect(opShowPage, &QAction::triggered, this, [this] { prRunGuarded([this] { opShowPageClick(); }); });
    connect(mbEnd, &TMessageBar::actionClicked, this, [this] { prRunGuarded([this] { mbEndActionClick(); }); });
    connect(mbEnd, &TMessageBar::closed, this, [this] { prRunGuarded([this] { mbEndClose(); }); });
    for (QAction *a : {opURLToClipboard, opToClipboard})
        connect(a, &QAction::triggered, this, [this] { prRunGuarded([this] { opToClipboardClick(); }); });
    for (QAction *a : {opOpenURLToBrowser, opOpenInBrowser})
        connect(a, &QAction::triggered, this, [this] { prRunGuarded([this] { opOpenInBrowserClick(); }); });
}

void TfmLumora::prArrangeClient()
{
    const int w = width();
    const int h = height();
    pnKeys->setGeometry(0, 0, w, kPanelHeight);
    sbStatus->setGeometry(0, h - kStatusHeight, w, kStatusHeight);
    // The browser and the table share the middle; the table, created later, lies on top.
    // The end bar, while it shows, takes the middle's top and the table what is left.
    const QRect middle(0, kPanelHeight, w, h - kPanelHeight - kStatusHeight);
    wbWebBrowser->setGeometry(middle);
    QRect table = middle;
    if (!mbEnd->isHidden()) {
        const int barWidth = w - 2 * kEndBarMargin;
        mbEnd->setGeometry(kEndBarMargin, middle.top() + kEndBarMargin, barWidth, mbEnd->heightForWidth(barWidth));
        table.setTop(mbEnd->geometry().bottom() + 1 + kEndBarMargin);
    }
    dgPictures->setGeometry(table);

    const int panelWidth = pnKeys->width();
    sbSearch->move(panelWidth - kRightMargin - sbSearch->width(), sbSearch->y());
    sbAbout->move(panelWidth - kRightMargin - sbAbout->width(), sbAbout->y());
    cbKeys->resize(panelWidth - kKeysWidthLess - kFiltersWidth - kFiltersGap, cbKeys->height());
    sbFilters->setGeometry(cbKeys->geometry().right() + 1 + kFiltersGap, cbKeys->y(), kFiltersWidth, cbKeys->height());
    prArrangeSiteBox();
    for (QWidget *control :
         {static_cast<QWidget *>(cbKeys), static_cast<QWidget *>(cbSite), static_cast<QWidget *>(seMax)})
        prPlaceBoundLabel(control);
}

void TfmLumora::prArrangeSiteBox()
{
    // A wider panel gives the site box what its longest entry needs, and the maximum box
    // moves aside by as much; at the layout's width both stay where the layout has them.
    const int needed = fnWidthForEntries(cbSite);
    const int grow = std::clamp(needed - kSiteWidth, 0, std::max(0, pnKeys->width() - kClientWidth));
    cbSite->resize(kSiteWidth + grow, cbSite->height());
    seMax->move(kMaxLeft + grow, seMax->y());
    prPlaceBoundLabel(cbSite);
    prPlaceBoundLabel(seMax);
    prUpdateSiteHint();
}

void TfmLumora::prUpdateSiteHint()
{
    // A name the box cuts is read whole in its hint.
    const bool cut = !cbSite->currentText().isEmpty() && cbSite->width() < fnWidthFor(cbSite, cbSite->currentText());
    prSetHint(cbSite, cut ? kSiteHint + QLatin1Char('\r') + cbSite->currentText() : kSiteHint);
}
