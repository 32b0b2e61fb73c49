/*
 * Puts a service command on the About button's context menu and shows its outcome. The action goes
 * through prRunGuarded into opCheckSitesClick, which hands siteHosts and the sites catalogue to a
 * TSiteChecker and gets back one row per profile. The checks finish before the dialog is built, so
 * the table is filled once.
 */
#include "app/SiteCheck.h"
#include "app/unLumora.h"

#include "platform/ui/ErrorReport.h"
#include "platform/ui/SpeedButton.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QMenu>
#include <QScopeGuard>
#include <QTableWidget>
#include <QVBoxLayout>

// The About button's context menu: the service commands.
void TfmLumora::prCreateServiceMenu()
{
    pmService = new QMenu(this);
    pmService->setObjectName(QStringLiteral("pmService"));
    opCheckSites = pmService->addAction(QStringLiteral("Проверить сервисы"));
    opCheckSites->setObjectName(QStringLiteral("opCheckSites"));
    // Without this policy the button would not emit customContextMenuRequested. The signal's point
    // is in the button's own coordinates, while popup needs a screen position, hence mapToGlobal.
    sbAbout->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(sbAbout, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { pmService->popup(sbAbout->mapToGlobal(at)); });
    connect(opCheckSites, &QAction::triggered, this, [this] { prRunGuarded([this] { opCheckSitesClick(); }); });
}

// Each profile of the list checked in turn; the table tells each one's steps.
void TfmLumora::opCheckSitesClick()
{
    if (m_state.busy())
        return;
    QList<TSiteCheckRow> rows;
    {
        // The block ends before the dialog opens: the checker is destroyed first, then the guard
        // restores the cursor, also when checkAll throws.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const auto restore = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
        TSiteChecker checker(siteHosts);
        rows = checker.checkAll(sites);
    }
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("dgCheckSites"));
    dialog.setWindowTitle(QStringLiteral("Проверка сервисов"));
    auto *layout = new QVBoxLayout(&dialog);
    auto *table = new QTableWidget(int(rows.size()), 8, &dialog);
    table->setObjectName(QStringLiteral("tbCheckSites"));
    table->setHorizontalHeaderLabels({QStringLiteral("Сайт"), QStringLiteral("Страница"), QStringLiteral("Детектор"),
                                      QStringLiteral("Ключ"), QStringLiteral("Результаты"), QStringLiteral("Миниатюры"),
                                      QStringLiteral("Источники"), QStringLiteral("Итог")});
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (int i = 0; i < rows.size(); ++i) {
        const TSiteCheckRow &r = rows[i];
        // Cells follow the header's order, so a new column goes into both lists and the table's
        // count of 8.
        const QStringList cells{r.site, r.page, r.detector, r.token, r.results, r.thumbnails, r.sources, r.step};
        for (int c = 0; c < cells.size(); ++c) {
            // Remote words (a browser's reason) stay plain text: a table item is never rich text.
            auto *item = new QTableWidgetItem(cells[c]);
            item->setToolTip(cells[c]);
            table->setItem(i, c, item);
        }
    }
    table->resizeColumnsToContents();
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, &dialog);
    // A Close button has the reject role, so it reports through rejected.
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Five profiles give a height of 80 + 150 = 230.
    dialog.resize(900, 80 + 30 * int(rows.size()));
    dialog.exec();
}
